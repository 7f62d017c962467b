// Unit checks of the random core (doctest, each test case run by CTest): the
// ChaCha block function against published vectors, the 64-bit keying, the
// word stream and its draws, SipHash-1-3 and the chunk scheme of the parallel
// fills (thread count and seeds injected).
#define DOCTEST_CONFIG_IMPLEMENT_WITH_MAIN
#include <doctest/doctest.h>

#include <cinttypes>
#include <cstring>
#include <vector>

#include "random/chacha.hpp"
#include "random/fill.hpp"
#include "random/samplers.hpp"

using namespace trevask::random;

TEST_CASE("block vectors") {
  // RFC 7539 section 2.3.2 (20 rounds): key 00..1f, block counter 1, nonce
  // 00 00 00 09 00 00 00 4a 00 00 00 00.
  std::uint32_t in[16] = {kSigma[0], kSigma[1], kSigma[2], kSigma[3]};
  for (int i = 0; i < 8; ++i) {
    const std::uint32_t b = 4 * i;
    in[4 + i] = b | (b + 1) << 8 | (b + 2) << 16 | (b + 3) << 24;
  }
  in[12] = 1;
  in[13] = 0x09000000;
  in[14] = 0x4a000000;
  in[15] = 0;
  const std::uint32_t rfc[16] = {0xe4e7f110, 0x15593bd1, 0x1fdd0f50, 0xc47120a3, 0xc7f4d1c7, 0x0368c033,
                                 0x9aaa2204, 0x4e6cd4c3, 0x466482d2, 0x09aa9f07, 0x05d7c214, 0xa2028bd9,
                                 0xd19c12b5, 0xb94e16de, 0xe883d0cb, 0x4e3c50a2};
  std::uint32_t out[16];
  chacha_block(in, out, 20);
  CHECK(std::memcmp(out, rfc, sizeof rfc) == 0);

  // 12 rounds, zero key, counter 0, stream 0: the published ChaCha12 block.
  const unsigned char zero_key_block[64] = {
      0x9b, 0xf4, 0x9a, 0x6a, 0x07, 0x55, 0xf9, 0x53, 0x81, 0x1f, 0xce, 0x12, 0x5f, 0x26, 0x83, 0xd5,
      0x04, 0x29, 0xc3, 0xbb, 0x49, 0xe0, 0x74, 0x14, 0x7e, 0x00, 0x89, 0xa5, 0x2e, 0xae, 0x15, 0x5f,
      0x05, 0x64, 0xf8, 0x79, 0xd2, 0x7a, 0xe3, 0xc0, 0x2c, 0xe8, 0x28, 0x34, 0xac, 0xfa, 0x8c, 0x79,
      0x3a, 0x62, 0x9f, 0x2c, 0xa0, 0xde, 0x69, 0x19, 0x61, 0x0b, 0xe8, 0x2f, 0x41, 0x13, 0x26, 0xbe};
  std::uint32_t zin[16] = {kSigma[0], kSigma[1], kSigma[2], kSigma[3]};
  chacha_block(zin, out, 12);
  unsigned char bytes[64];
  for (int i = 0; i < 16; ++i)
    for (int b = 0; b < 4; ++b) bytes[4 * i + b] = static_cast<unsigned char>(out[i] >> (8 * b));
  CHECK(std::memcmp(bytes, zero_key_block, 64) == 0);

  // The same block through the generator (words of block 0 in order).
  const std::uint32_t zero_key[8] = {};
  ChaCha12 g = ChaCha12::from_key(zero_key);
  for (int i = 0; i < 16; ++i) CHECK(g.draw_u32() == out[i]);
}

// Block `counter` of a key with stream 0, by the one-block function.
static void one_block(const std::uint32_t* key, std::uint64_t counter, std::uint32_t out[16]) {
  std::uint32_t in[16] = {kSigma[0], kSigma[1], kSigma[2], kSigma[3]};
  for (int i = 0; i < 8; ++i) in[4 + i] = key[i];
  in[12] = static_cast<std::uint32_t>(counter);
  in[13] = static_cast<std::uint32_t>(counter >> 32);
  chacha_block(in, out, 12);
}

TEST_CASE("four and sixteen blocks and the word stream") {
  std::uint32_t key[8];
  key_from_u64(99, key);
  // The four-block core agrees with the one-block function, also when the
  // counter's low word carries into the high word.
  for (std::uint64_t start : {std::uint64_t(0), std::uint64_t(5), std::uint64_t(0xFFFFFFFE)}) {
    std::uint32_t four[64], one[16];
    chacha12_four_blocks(key, start, four);
    for (int j = 0; j < 4; ++j) {
      one_block(key, start + j, one);
      CHECK(std::memcmp(one, four + 16 * j, sizeof one) == 0);
    }
  }
  // Every sixteen-block core the processor can run agrees with the
  // one-block function.
  __builtin_cpu_init();
  SixteenBlocksFn cores[3] = {chacha12_sixteen_sse2, nullptr, nullptr};
  if (__builtin_cpu_supports("avx2")) cores[1] = chacha12_sixteen_avx2;
  if (__builtin_cpu_supports("avx512f")) cores[2] = chacha12_sixteen_avx512;
  for (SixteenBlocksFn core : cores) {
    if (!core) continue;
    std::uint32_t sixteen[256], one[16];
    core(key, 0xFFFFFFF8, sixteen);
    for (int j = 0; j < 16; ++j) {
      one_block(key, std::uint64_t(0xFFFFFFF8) + j, one);
      CHECK(std::memcmp(one, sixteen + 16 * j, sizeof one) == 0);
    }
  }
  // The generator's words are blocks 0, 1, 2, ... in order, whatever the
  // buffering, and draw_u64 takes two consecutive words, low first.
  ChaCha12 g = ChaCha12::from_key(key);
  ChaCha12 h = ChaCha12::from_key(key);
  std::vector<std::uint32_t> expect;
  for (std::uint64_t b = 0; b < 40; ++b) {
    std::uint32_t one[16];
    one_block(key, b, one);
    expect.insert(expect.end(), one, one + 16);
  }
  for (std::size_t i = 0; i < expect.size(); ++i) CHECK(g.draw_u32() == expect[i]);
  // for_each_u64 gives the same draws as draw_u64, also from an odd offset
  // where a draw straddles a refill.
  ChaCha12 e = ChaCha12::from_key(key), f = ChaCha12::from_key(key);
  e.draw_u32();
  f.draw_u32();
  std::vector<std::uint64_t> bulk;
  e.for_each_u64(150, [&](std::uint64_t x) { bulk.push_back(x); });
  for (std::uint64_t x : bulk) CHECK(x == f.draw_u64());
  CHECK(e.draw_u32() == f.draw_u32());
  std::size_t w = 0;
  h.draw_u32();  // odd offset: every u64 below straddles word pairs differently
  ++w;
  while (w + 2 <= expect.size()) {
    const std::uint64_t x = h.draw_u64();
    CHECK(x == (static_cast<std::uint64_t>(expect[w + 1]) << 32 | expect[w]));
    w += 2;
  }
}

TEST_CASE("keying and draws") {
  std::uint32_t key[8];
  key_from_u64(0, key);
  const std::uint32_t k0[8] = {0xf973f2ec, 0x45cdb581, 0x7346f087, 0xad6cad06,
                               0xe3a3d0d0, 0x67e71733, 0x72ea9bf2, 0xfe7d8ad7};
  CHECK(std::memcmp(key, k0, sizeof key) == 0);

  const std::uint64_t seeds[5] = {0, 1, 7, 42, 0xDEADBEEF};
  const std::uint64_t first[5] = {0xbb2a3fb2cd2c6f7f, 0xf9681a64d3301861, 0x07c2e0e96aa8fbbe, 0x86cc7763222724a2,
                                  0x922ad30ed379d55f};
  for (int i = 0; i < 5; ++i) CHECK(ChaCha12::from_u64(seeds[i]).draw_u64() == first[i]);

  // A draw starting at the last word of the first 64 takes the next word as
  // its high half.
  ChaCha12 g = ChaCha12::from_u64(7);
  for (int i = 0; i < 63; ++i) g.draw_u32();
  CHECK(g.draw_u64() == 0x2b97760a765ee051);

  CHECK(siphash13_u64(1) == 0x1e9f734161d62dd9);
  CHECK(siphash13_u64(2) == 0xa4d31070d122b816);
  CHECK(0xDEADBEEFull + siphash13_u64(1) * 0x9E3779B97F4A7C15ull == 0x36695b3a8b2e9dbc);

  CHECK(rotr32(0x80000001u, 0) == 0x80000001u);
  CHECK(rotr32(0x80000001u, 1) == 0xC0000000u);
}

TEST_CASE("unit floats") {
  const std::uint64_t all = ~std::uint64_t(0);
  CHECK(unit_float_52(0) == 0.0);
  CHECK(unit_float_52(all) == 1.0 - 0x1p-52);
  CHECK(unit_float_52(std::uint64_t(1) << 12) == 0x1p-52);
  CHECK(unit_float_53(all) == 1.0 - 0x1p-53);
  CHECK(unit_float_53(2047) == 0.0);
  CHECK(unit_float_open_closed(0) == 0x1p-53);
  CHECK(unit_float_open_closed(all) == 1.0);
  CHECK(unit_float_open(0) > 0.0);
  CHECK(unit_float_open(all) < 1.0);
}

struct Unit {
  double operator()(ChaCha12& g) const noexcept { return unit_float_52(g.draw_u64()); }
};

// Every chunk equals the sequential stream of its own seed; expected chunk
// lengths given.
static void check_chunks(std::size_t n, std::size_t threads, const std::vector<std::size_t>& lengths, bool pool) {
  std::vector<std::uint64_t> seeds(threads);
  for (std::size_t c = 0; c < threads; ++c) seeds[c] = c;
  std::vector<double> out(n, -1.0);
  fill_chunks(out.data(), n, threads, seeds.data(), Unit{}, pool, trevask::Interrupt::never());
  std::size_t pos = 0;
  for (std::size_t c = 0; c < lengths.size(); ++c) {
    ChaCha12 g = ChaCha12::from_u64(seeds[c]);
    for (std::size_t k = 0; k < lengths[c]; ++k, ++pos) CHECK(out[pos] == unit_float_52(g.draw_u64()));
  }
  CHECK(pos == n);
}

// The same draw with a bulk form: fill_chunks must give identical values.
struct BulkUnit : Unit {
  void fill(ChaCha12& g, double* out, std::size_t m) const noexcept {
    g.for_each_u64(m, [&](std::uint64_t x) { *out++ = unit_float_52(x); });
  }
};

// Bulk normal and exponential fills give exactly the sequential samplers'
// values (long enough to pass through wedges and tails).
TEST_CASE("bulk samplers") {
  const std::size_t n = 300000;
  std::vector<double> a(n), b(n);
  ChaCha12 g = ChaCha12::from_u64(31), h = ChaCha12::from_u64(31);
  for (double& v : a) v = 1.0 + 2.0 * standard_normal(g);
  fill_standard_normal(h, b.data(), n, [](double z) { return 1.0 + 2.0 * z; });
  CHECK(a == b);
  CHECK(g.draw_u64() == h.draw_u64());
  g = ChaCha12::from_u64(32);
  h = ChaCha12::from_u64(32);
  h.draw_u32();  // odd offset: draws straddle refills
  g.draw_u32();
  for (double& v : a) v = 3.0 * standard_exponential(g);
  fill_standard_exponential(h, b.data(), n, [](double e) { return 3.0 * e; });
  CHECK(a == b);
  CHECK(g.draw_u64() == h.draw_u64());
}

TEST_CASE("fill scheme") {
  for (std::size_t n : {std::size_t(1), std::size_t(37), std::size_t(5000)}) {
    const std::uint64_t seeds[3] = {5, 6, 7};
    std::vector<double> a(n), b(n);
    fill_chunks(a.data(), n, 3, seeds, Unit{}, false, trevask::Interrupt::never());
    fill_chunks(b.data(), n, 3, seeds, BulkUnit{}, true, trevask::Interrupt::never());
    CHECK(a == b);
  }
  for (bool pool : {false, true}) {
    check_chunks(10, 4, {3, 3, 3, 1}, pool);
    check_chunks(5, 4, {2, 2, 1}, pool);  // seeds[3] drawn, unused
    check_chunks(1, 4, {1}, pool);
    check_chunks(7, 1, {7}, pool);
    check_chunks(3, 8, {1, 1, 1}, pool);
    check_chunks(100001, 8, {12501, 12501, 12501, 12501, 12501, 12501, 12501, 12494}, pool);
  }
}
