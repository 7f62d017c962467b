/*
 * Computes the zip CRC-32 with zlib's conventions: crc32_update takes and returns the finished
 * (inverted) value, so calls chain over consecutive pieces. On x86-64 processors with carry-less
 * multiply, fold handles the largest multiple of 16 bytes of an input of at least 64, working on
 * the raw register. zlib's crc32_z then finishes the remainder, or does all of it for short inputs
 * and on other processors.
 */
#include "io/zip/crc32.hpp"

#include <zlib.h>

#include "core/cpu.hpp"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "core/assertions.hpp"

namespace trevask::io {

#if defined(__x86_64__)
namespace {

// Folds 64-byte blocks with PCLMULQDQ (the reflected polynomial 0xEDB88320),
// then reduces to 32 bits (Barrett). crc is the raw register (not inverted);
// n >= 64 and a multiple of 16. Run only where cpu::clmul().
__attribute__((target("pclmul,sse4.1"))) std::uint32_t fold(std::uint32_t crc, const std::uint8_t* p,
                                                              std::size_t n) noexcept {
  TV_ASSERT(n >= 64 && n % 16 == 0);
  alignas(16) static const std::uint64_t k1k2[2] = {0x0154442bd4, 0x01c6e41596};
  alignas(16) static const std::uint64_t k3k4[2] = {0x01751997d0, 0x00ccaa009e};
  alignas(16) static const std::uint64_t k5k0[2] = {0x0163cd6124, 0x0000000000};
  alignas(16) static const std::uint64_t poly[2] = {0x01db710641, 0x01f7011641};
#define ld(q) _mm_loadu_si128(reinterpret_cast<const __m128i*>(q))
  __m128i x1 = ld(p), x2 = ld(p + 16), x3 = ld(p + 32), x4 = ld(p + 48);
  // The incoming register enters by XOR into the first 32 bits of the first block, as a running
  // CRC value does.
  x1 = _mm_xor_si128(x1, _mm_cvtsi32_si128(static_cast<int>(crc)));
  __m128i x0 = _mm_load_si128(reinterpret_cast<const __m128i*>(k1k2));
  p += 64;
  n -= 64;
  // Four 16-byte lanes are folded forward 64 bytes at a time, each absorbing the next block of its
  // own lane.
  while (n >= 64) {
    const __m128i x5 = _mm_clmulepi64_si128(x1, x0, 0x00), x6 = _mm_clmulepi64_si128(x2, x0, 0x00);
    const __m128i x7 = _mm_clmulepi64_si128(x3, x0, 0x00), x8 = _mm_clmulepi64_si128(x4, x0, 0x00);
    x1 = _mm_clmulepi64_si128(x1, x0, 0x11);
    x2 = _mm_clmulepi64_si128(x2, x0, 0x11);
    x3 = _mm_clmulepi64_si128(x3, x0, 0x11);
    x4 = _mm_clmulepi64_si128(x4, x0, 0x11);
    x1 = _mm_xor_si128(_mm_xor_si128(x1, x5), ld(p));
    x2 = _mm_xor_si128(_mm_xor_si128(x2, x6), ld(p + 16));
    x3 = _mm_xor_si128(_mm_xor_si128(x3, x7), ld(p + 32));
    x4 = _mm_xor_si128(_mm_xor_si128(x4, x8), ld(p + 48));
    p += 64;
    n -= 64;
  }
  x0 = _mm_load_si128(reinterpret_cast<const __m128i*>(k3k4));
#define TV_FOLD1(next)                                       \
  do {                                                       \
    const __m128i x5 = _mm_clmulepi64_si128(x1, x0, 0x00);  \
    x1 = _mm_clmulepi64_si128(x1, x0, 0x11);                 \
    x1 = _mm_xor_si128(_mm_xor_si128(x1, (next)), x5);       \
  } while (0)
  // The four lanes fold into one, then each remaining 16-byte block folds into that one.
  TV_FOLD1(x2);
  TV_FOLD1(x3);
  TV_FOLD1(x4);
  while (n >= 16) {
    TV_FOLD1(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    p += 16;
    n -= 16;
  }
#undef TV_FOLD1
#undef ld
  // 128 -> 64 bits
  x2 = _mm_clmulepi64_si128(x1, x0, 0x10);
  // Keeps the low 32 bits of each 64-bit half; both reductions below use it.
  x3 = _mm_setr_epi32(~0, 0, ~0, 0);
  x1 = _mm_srli_si128(x1, 8);
  x1 = _mm_xor_si128(x1, x2);
  x0 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(k5k0));
  x2 = _mm_srli_si128(x1, 4);
  x1 = _mm_and_si128(x1, x3);
  x1 = _mm_clmulepi64_si128(x1, x0, 0x00);
  x1 = _mm_xor_si128(x1, x2);
  // Barrett reduction to 32 bits
  x0 = _mm_load_si128(reinterpret_cast<const __m128i*>(poly));
  x2 = _mm_and_si128(x1, x3);
  x2 = _mm_clmulepi64_si128(x2, x0, 0x10);
  x2 = _mm_and_si128(x2, x3);
  x2 = _mm_clmulepi64_si128(x2, x0, 0x00);
  x1 = _mm_xor_si128(x1, x2);
  // The reduced 32-bit register ends up in the second 32-bit lane.
  return static_cast<std::uint32_t>(_mm_extract_epi32(x1, 1));
}

}  // namespace
#endif

std::uint32_t crc32_update(std::uint32_t crc, const void* data, std::size_t n) noexcept {
  const auto* p = static_cast<const std::uint8_t*>(data);
#if defined(__x86_64__)
  if (n >= 64 && cpu::clmul()) {
    // Rounds down to a multiple of 16: n = 100 gives fold 96 bytes and crc32_z the last 4, and n
    // >= 64 keeps body >= 64 as fold requires.
    const std::size_t body = n & ~std::size_t(15);
    // Inverting on the way in and out turns zlib's finished value into the raw register fold works
    // on, and back.
    crc = ~fold(~crc, p, body);
    p += body;
    n -= body;
  }
#endif
  return static_cast<std::uint32_t>(crc32_z(crc, p, n));
}

}  // namespace trevask::io
