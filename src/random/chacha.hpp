// The one generator kind of the random subsystem: the ChaCha stream cipher
// with 12 rounds used as a random source, keyed from a 64-bit seed by PCG32
// output steps. Plus SipHash-1-3 (thread seeds) and the conversions of a
// 64-bit draw into a double of the unit interval.
//
// Nothing here touches the interpreter; generators live on whatever thread
// uses them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/cpu.hpp"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "draws read word pairs as little-endian 64-bit values");

namespace trevask::random {

inline constexpr std::uint32_t rotl32(std::uint32_t x, unsigned r) noexcept {
  return (x << (r & 31)) | (x >> ((32 - r) & 31));
}
// Rotation by 0 must not shift by 32.
inline constexpr std::uint32_t rotr32(std::uint32_t x, unsigned r) noexcept {
  return (x >> (r & 31)) | (x << ((32 - r) & 31));
}
inline constexpr std::uint64_t rotl64(std::uint64_t x, unsigned r) noexcept {
  return (x << (r & 63)) | (x >> ((64 - r) & 63));
}

// "expand 32-byte k"
inline constexpr std::uint32_t kSigma[4] = {0x61707865u, 0x3320646eu, 0x79622d32u, 0x6b206574u};

// ---------------------------------------------------------------------------
// The block function: `rounds` rounds (rounds / 2 double rounds of four column
// quarter-rounds, then four diagonal ones) over a 16-word input state; the
// output is the rounds' result added word-wise to the input.

// A quarter-round, and a double round over the words x0..x15; `rot` rotates
// a word left (rotl32, or TV_VROTL for the vectors of words below).
#define TV_CHACHA_QR(rot, a, b, c, d) \
  a += b;                             \
  d ^= a;                             \
  d = rot(d, 16);                     \
  c += d;                             \
  b ^= c;                             \
  b = rot(b, 12);                     \
  a += b;                             \
  d ^= a;                             \
  d = rot(d, 8);                      \
  c += d;                             \
  b ^= c;                             \
  b = rot(b, 7);
#define TV_CHACHA_DOUBLE_ROUND(rot)   \
  TV_CHACHA_QR(rot, x0, x4, x8, x12)  \
  TV_CHACHA_QR(rot, x1, x5, x9, x13)  \
  TV_CHACHA_QR(rot, x2, x6, x10, x14) \
  TV_CHACHA_QR(rot, x3, x7, x11, x15) \
  TV_CHACHA_QR(rot, x0, x5, x10, x15) \
  TV_CHACHA_QR(rot, x1, x6, x11, x12) \
  TV_CHACHA_QR(rot, x2, x7, x8, x13)  \
  TV_CHACHA_QR(rot, x3, x4, x9, x14)

inline void chacha_block(const std::uint32_t in[16], std::uint32_t out[16], int rounds) noexcept {
  std::uint32_t x0 = in[0], x1 = in[1], x2 = in[2], x3 = in[3], x4 = in[4], x5 = in[5], x6 = in[6], x7 = in[7],
                x8 = in[8], x9 = in[9], x10 = in[10], x11 = in[11], x12 = in[12], x13 = in[13], x14 = in[14],
                x15 = in[15];
  for (int r = 0; r < rounds; r += 2) {
    TV_CHACHA_DOUBLE_ROUND(rotl32)
  }
  out[0] = x0 + in[0];
  out[1] = x1 + in[1];
  out[2] = x2 + in[2];
  out[3] = x3 + in[3];
  out[4] = x4 + in[4];
  out[5] = x5 + in[5];
  out[6] = x6 + in[6];
  out[7] = x7 + in[7];
  out[8] = x8 + in[8];
  out[9] = x9 + in[9];
  out[10] = x10 + in[10];
  out[11] = x11 + in[11];
  out[12] = x12 + in[12];
  out[13] = x13 + in[13];
  out[14] = x14 + in[14];
  out[15] = x15 + in[15];
}

// W consecutive blocks at once (W lanes of 32 bits in vector type V): lane j
// of vector i is word i of block j. The rounds are the same as above.
#define TV_VROTL(x, r) (((x) << (r)) | ((x) >> (32 - (r))))

// Blocks `counter` to `counter + W - 1` of the key with stream number 0,
// block by block, 16 words each.
template <class V, int W>
[[gnu::always_inline]] inline void chacha12_wide(const std::uint32_t key[8], std::uint64_t counter,
                                                 std::uint32_t* out) noexcept {
  V in[16];
  for (int i = 0; i < 4; ++i) in[i] = V{} + kSigma[i];
  for (int i = 0; i < 8; ++i) in[4 + i] = V{} + key[i];
  V lo = {}, hi = {};
  for (int j = 0; j < W; ++j) {
    const std::uint64_t c = counter + static_cast<std::uint64_t>(j);
    lo[j] = static_cast<std::uint32_t>(c);
    hi[j] = static_cast<std::uint32_t>(c >> 32);
  }
  in[12] = lo;
  in[13] = hi;
  in[14] = V{};
  in[15] = V{};
  V x0 = in[0], x1 = in[1], x2 = in[2], x3 = in[3], x4 = in[4], x5 = in[5], x6 = in[6], x7 = in[7], x8 = in[8],
    x9 = in[9], x10 = in[10], x11 = in[11], x12 = in[12], x13 = in[13], x14 = in[14], x15 = in[15];
  for (int r = 0; r < 12; r += 2) {
    TV_CHACHA_DOUBLE_ROUND(TV_VROTL)
  }
  const V x[16] = {x0 + in[0],   x1 + in[1],   x2 + in[2],   x3 + in[3],   x4 + in[4],   x5 + in[5],
                   x6 + in[6],   x7 + in[7],   x8 + in[8],   x9 + in[9],   x10 + in[10], x11 + in[11],
                   x12 + in[12], x13 + in[13], x14 + in[14], x15 + in[15]};
  for (int j = 0; j < W; ++j)
    for (int i = 0; i < 16; ++i) out[j * 16 + i] = x[i][j];
}

// Four blocks (baseline SSE2).
inline void chacha12_four_blocks(const std::uint32_t key[8], std::uint64_t counter, std::uint32_t out[64]) noexcept {
  chacha12_wide<v4u, 4>(key, counter, out);
}

// Sixteen blocks, by the widest vectors of the level in use (chosen once).
using SixteenBlocksFn = void (*)(const std::uint32_t*, std::uint64_t, std::uint32_t*) noexcept;

inline void chacha12_sixteen_sse2(const std::uint32_t* key, std::uint64_t counter, std::uint32_t* out) noexcept {
  for (int q = 0; q < 4; ++q) chacha12_wide<v4u, 4>(key, counter + 4 * q, out + 64 * q);
}
TV_TARGET_AVX2 inline void chacha12_sixteen_avx2(const std::uint32_t* key, std::uint64_t counter,
                                                 std::uint32_t* out) noexcept {
  for (int q = 0; q < 2; ++q) chacha12_wide<v8u, 8>(key, counter + 8 * q, out + 128 * q);
}
TV_TARGET_AVX512 inline void chacha12_sixteen_avx512(const std::uint32_t* key, std::uint64_t counter,
                                                     std::uint32_t* out) noexcept {
  chacha12_wide<v16u, 16>(key, counter, out);
}

inline const SixteenBlocksFn chacha12_sixteen_blocks =
    cpu::pick<SixteenBlocksFn>(chacha12_sixteen_sse2, chacha12_sixteen_avx2, chacha12_sixteen_avx512);

#undef TV_CHACHA_DOUBLE_ROUND
#undef TV_CHACHA_QR
#undef TV_VROTL

// ---------------------------------------------------------------------------
// Keying from 64 bits: one PCG32 step (XSH-RR output after the advance) per
// key word.

inline void key_from_u64(std::uint64_t s, std::uint32_t key[8]) noexcept {
  std::uint64_t p = s;
  for (int i = 0; i < 8; ++i) {
    p = p * 0x5851F42D4C957F2Dull + 0xA17654E46FBE17F3ull;
    const std::uint32_t x = static_cast<std::uint32_t>((p >> 45) ^ (p >> 27));
    key[i] = rotr32(x, static_cast<unsigned>(p >> 59));
  }
}

// ---------------------------------------------------------------------------
// The generator: the key stream's 32-bit words, block 0 first. Blocks are
// computed as they are needed: the first refill computes one block (a fresh
// generator asked for one value does no more work), the second four, later
// ones sixteen at once. The word sequence does not depend on the buffering.

class ChaCha12 {
 public:
  // Trivial: a generator in static or thread storage starts zeroed (and is
  // keyed before use); one on the stack is made by the factories below, which
  // leave the buffer unwritten.
  ChaCha12() noexcept = default;

  static ChaCha12 from_u64(std::uint64_t seed) noexcept {
    ChaCha12 g;
    key_from_u64(seed, g.key_);
    g.start();
    return g;
  }
  static ChaCha12 from_key(const std::uint32_t key[8]) noexcept {
    ChaCha12 g;
    std::memcpy(g.key_, key, sizeof g.key_);
    g.start();
    return g;
  }

  // Re-keys this generator in place (as from_u64 or from_key would make it).
  void rekey(std::uint64_t seed) noexcept {
    key_from_u64(seed, key_);
    start();
  }
  void rekey(const std::uint32_t key[8]) noexcept {
    std::memcpy(key_, key, sizeof key_);
    start();
  }

  const std::uint32_t* key() const noexcept { return key_; }

  // f(x) for buffered 64-bit draws in order while it returns true; the draw
  // for which it returns false is consumed too. Draws nothing when fewer
  // than two words are buffered (the caller then uses draw_u64).
  template <class F>
  void run_u64(F&& f) noexcept {
    const std::uint32_t end = end_;
    std::uint32_t pos = pos_;
    while (end - pos >= 2) {
      std::uint64_t x;
      std::memcpy(&x, buf_ + pos, sizeof x);
      pos += 2;
      if (!f(x)) break;
    }
    pos_ = pos;
  }

  // f(x) for the next m 64-bit draws, in order: the same draws as m calls of
  // draw_u64, taken from the buffer in runs.
  template <class F>
  void for_each_u64(std::size_t m, F&& f) noexcept {
    while (m > 0) {
      if (end_ - pos_ < 2) {
        f(draw_u64());  // refills, or straddles a refill
        --m;
        continue;
      }
      std::size_t run = (end_ - pos_) / 2;
      if (run > m) run = m;
      const std::uint32_t* w = buf_ + pos_;
      for (std::size_t k = 0; k < run; ++k) {
        std::uint64_t x;
        std::memcpy(&x, w + 2 * k, sizeof x);  // two words, the first as the low half
        f(x);
      }
      pos_ += static_cast<std::uint32_t>(2 * run);
      m -= run;
    }
  }

  std::uint32_t draw_u32() noexcept {
    if (pos_ >= end_) refill();
    return buf_[pos_++];
  }
  // Two consecutive words, the first as the low half; continuous across
  // refills.
  std::uint64_t draw_u64() noexcept {
    if (end_ - pos_ >= 2) {
      const std::uint64_t lo = buf_[pos_], hi = buf_[pos_ + 1];
      pos_ += 2;
      return lo | (hi << 32);
    }
    const std::uint64_t lo = draw_u32();
    const std::uint64_t hi = draw_u32();
    return lo | (hi << 32);
  }

 private:
  __attribute__((noinline)) void refill() noexcept {
    if (next_block_ == 0) {
      std::uint32_t in[16];
      for (int i = 0; i < 4; ++i) in[i] = kSigma[i];
      for (int i = 0; i < 8; ++i) in[4 + i] = key_[i];
      in[12] = in[13] = in[14] = in[15] = 0;
      chacha_block(in, buf_, 12);
      next_block_ = 1;
      end_ = 16;
    } else if (next_block_ == 1) {
      chacha12_four_blocks(key_, next_block_, buf_);
      next_block_ += 4;
      end_ = 64;
    } else {
      chacha12_sixteen_blocks(key_, next_block_, buf_);
      next_block_ += 16;
      end_ = 256;
    }
    pos_ = 0;
  }

  void start() noexcept {
    next_block_ = 0;
    pos_ = end_ = 0;
  }

  std::uint32_t key_[8];
  std::uint64_t next_block_;  // the first block not yet computed
  std::uint32_t pos_, end_;   // buffered words are buf_[pos_, end_)
  alignas(64) std::uint32_t buf_[256];
};

// ---------------------------------------------------------------------------
// Unit-interval conversions of one 64-bit draw.

inline double bits_to_double(std::uint64_t b) noexcept {
  double d;
  std::memcpy(&d, &b, sizeof d);
  return d;
}
inline std::uint64_t double_to_bits(double d) noexcept {
  std::uint64_t b;
  std::memcpy(&b, &d, sizeof b);
  return b;
}

// 0, 2^-52, ..., 1 - 2^-52 (from the high 52 bits).
inline double unit_float_52(std::uint64_t x) noexcept {
  return bits_to_double((x >> 12) | 0x3FF0000000000000ull) - 1.0;
}
// 0 to 1 - 2^-53.
inline double unit_float_53(std::uint64_t x) noexcept { return static_cast<double>(x >> 11) * 0x1p-53; }
// 2^-53 to 1.
inline double unit_float_open_closed(std::uint64_t x) noexcept {
  return static_cast<double>((x >> 11) + 1) * 0x1p-53;
}
// Strictly inside (0, 1): 2^-53 to 1 - 2^-53, for logarithms of u and 1 - u.
inline double unit_float_open(std::uint64_t x) noexcept {
  return (static_cast<double>(x >> 12) + 0.5) * 0x1p-52;
}

// ---------------------------------------------------------------------------
// SipHash-1-3 of one 64-bit value (its 8 little-endian bytes), key (0, 0).

inline std::uint64_t siphash13_u64(std::uint64_t m) noexcept {
  std::uint64_t v0 = 0x736f6d6570736575ull, v1 = 0x646f72616e646f6dull, v2 = 0x6c7967656e657261ull,
                v3 = 0x7465646279746573ull;
  auto round = [&] {
    v0 += v1;
    v1 = rotl64(v1, 13);
    v1 ^= v0;
    v0 = rotl64(v0, 32);
    v2 += v3;
    v3 = rotl64(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = rotl64(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = rotl64(v1, 17);
    v1 ^= v2;
    v2 = rotl64(v2, 32);
  };
  v3 ^= m;
  round();
  v0 ^= m;
  const std::uint64_t last = std::uint64_t(8) << 56;  // message length 8, no tail bytes
  v3 ^= last;
  round();
  v0 ^= last;
  v2 ^= 0xff;
  round();
  round();
  round();
  return v0 ^ v1 ^ v2 ^ v3;
}

}  // namespace trevask::random
