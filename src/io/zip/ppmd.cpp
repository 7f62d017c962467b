// PPMd variant I, revision 1 (zip method 98): a model of byte contexts up to
// order 16 in one heap of 1..256 MiB, driven by a range decoder.
//
// The model must evolve exactly as the encoder's did, down to where every
// block sits in the heap: memory running out (and so restart or cut-off)
// depends on it. Procedures and variables carry the names of the format's
// decoder description (restartModel, decodeSymbol, updateModel,
// createSuccessors, cutOff, glueFreeBlocks, unitsStart, orderFall, ...) so
// the code can be checked against it step by step.
//
// Layout of the heap (offsets, 0 = none): the text area [0, unitsStart)
// holds history bytes; from unitsStart up to Size lie 12-byte units:
//   context  numStats u8, flags u8, summFreq u16, state array u32, suffix u32;
//            a binary context (numStats 0) keeps its one state at offset 2
//   state    symbol u8, freq u8, successor u32 (two per unit)
//   free     0xFFFFFFFF, next u32, size in units u32
// A successor below unitsStart is a text position ("raw"), at or above it a
// context. Fields are read and written with memcpy: states are 2-aligned.
#include "io/zip/ppmd.hpp"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "core/cpu.hpp"
#include "core/errors.hpp"
#include "core/ndarray.hpp"

#ifdef __SSE2__
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <tmmintrin.h>
#define TREVASK_PPMD_SSSE3 1
#endif

#if defined(__SANITIZE_ADDRESS__)
#define TREVASK_PPMD_MALLOC_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TREVASK_PPMD_MALLOC_HEAP 1
#endif
#endif

namespace trevask::io {
namespace {

using u8 = std::uint8_t;
using u16 = std::uint16_t;
using u32 = std::uint32_t;
using i32 = std::int32_t;
using u64 = std::uint64_t;

[[noreturn]] void corrupt() { value_error(kCorrupt); }

// ---------------------------------------------------------------------------
// Constants and tables

constexpr u32 UNIT = 12;
constexpr u32 MAX_FREQ = 124;
constexpr u32 NIDX = 38;
constexpr u32 kTop = u32(1) << 24, kBot = u32(1) << 15;
constexpr u32 kFreeStamp = 0xFFFFFFFF;
constexpr u32 kMaxCutOffRounds = 32;
// Contexts reached by escape with at least this many states are summed eight
// states at a time where the processor allows.
constexpr u32 kGroupedStates = 16;

constexpr u8 expEscape[16] = {25, 14, 9, 7, 5, 5, 4, 4, 4, 3, 3, 3, 2, 2, 2, 2};
constexpr u16 initBinEsc[8] = {0x3CDD, 0x1F3F, 0x59BF, 0x48F3, 0x64A1, 0x5ABC, 0x6632, 0x6051};

struct Tables {
  u8 unitsOf[NIDX];
  u8 indexFor[129];  // for 1..128
  u8 nsIndex[260];
  u8 binSuffixIndex[256];
  u16 binSumm[25][64];  // initial values
  u16 seeSumm[24];      // initial summ of each SEE row
};

constexpr Tables makeTables() {
  Tables t{};
  // unit counts: steps of 1, 2 and 3 for four classes each, then steps of 4
  u32 nu = 0, i = 0;
  for (u32 step = 1; step <= 4; ++step)
    for (u32 k = 0; k < (step < 4 ? 4u : 26u); ++k) t.unitsOf[i++] = static_cast<u8>(nu += step);
  for (u32 n = 1, idx = 0; n <= 128; ++n) {
    while (t.unitsOf[idx] < n) ++idx;
    t.indexFor[n] = static_cast<u8>(idx);
  }
  // 0..4, then each value v >= 5 repeated v - 4 times
  for (u32 n = 0; n < 5; ++n) t.nsIndex[n] = static_cast<u8>(n);
  for (u32 n = 5, v = 5, left = 1; n < 260; ++n) {
    t.nsIndex[n] = static_cast<u8>(v);
    if (--left == 0) left = (++v) - 4;
  }
  t.binSuffixIndex[0] = 0;
  t.binSuffixIndex[1] = 2;
  for (u32 n = 2; n < 11; ++n) t.binSuffixIndex[n] = 4;
  for (u32 n = 11; n < 256; ++n) t.binSuffixIndex[n] = 6;
  for (u32 m = 0; m < 25; ++m) {
    u32 d = 1;
    for (u32 n = 0; n < 260; ++n) d += t.nsIndex[n] <= m;
    for (u32 j = 0; j < 64; ++j) t.binSumm[m][j] = static_cast<u16>(16384 - initBinEsc[j % 8] / d);
  }
  for (u32 m = 0; m < 24; ++m) {
    u32 n = 0;
    while (t.nsIndex[n] <= m + 3) ++n;
    t.seeSumm[m] = static_cast<u16>((2 * (n - 3) + 5) * 8);
  }
  return t;
}

constexpr Tables T = makeTables();
constexpr const u8* unitsOf = T.unitsOf;
constexpr const u8* indexFor = T.indexFor;
constexpr const u8* nsIndex = T.nsIndex;
constexpr const u8* binSuffixIndex = T.binSuffixIndex;

static_assert(T.unitsOf[0] == 1 && T.unitsOf[4] == 6 && T.unitsOf[8] == 15 && T.unitsOf[11] == 24 &&
              T.unitsOf[12] == 28 && T.unitsOf[37] == 128);
static_assert(T.indexFor[5] == 4 && T.indexFor[11] == 7 && T.indexFor[25] == 12 && T.indexFor[29] == 13 &&
              T.indexFor[128] == 37);
static_assert(T.nsIndex[19] == 9 && T.nsIndex[20] == 10 && T.nsIndex[40] == 12 && T.nsIndex[140] == 20 &&
              T.nsIndex[256] == 26 && T.nsIndex[257] == 26 && T.nsIndex[258] == 27 && T.nsIndex[259] == 27);
static_assert(T.binSumm[0][0] == 8594 && T.binSumm[0][15] == 4056 && T.binSumm[6][8] == 14653 &&
              T.binSumm[24][7] == 16270 && T.binSumm[13][63] == 15901);
static_assert(T.seeSumm[0] == 56 && T.seeSumm[3] == 120 && T.seeSumm[11] == 952 && T.seeSumm[23] == 4120);

// The largest output that `csize` compressed bytes can hold: every symbol
// narrows the range by at least 16352/16384 (log2: 0.0028205 bits), every
// byte after the word and the first four widens it by 2^8, and it never
// falls below 2^15, so symbols <= (17 + 8 (csize - 6)) / 0.0028205.
constexpr u64 max_output(u64 csize) {
  const u64 n = csize - 6;
  if (n > (~u64(0) - 6028) / 2837) return ~u64(0);
  return 2837 * n + 6028;
}

#ifdef TREVASK_PPMD_SSSE3
// The unmasked total of each group of eight states (48 bytes) from p, into
// sums[0..groups), and their sum. charMask[s] is 0 for a masked symbol s,
// 0xFF for the others. Needs SSSE3, which every machine of the AVX2 level has.
TV_TARGET_AVX2 u32 unmaskedGroupSums(const u8* p, u32 groups, const u8* charMask, u16* sums) {
  // the mask as a bit set: bit s & 7 of byte s >> 3 set for a masked s
  alignas(16) u8 maskBits[32];
  for (int i = 0; i < 16; ++i) {
    const __m128i m = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(charMask) + i), _mm_setzero_si128());
    const u32 b = static_cast<u32>(_mm_movemask_epi8(m));
    maskBits[2 * i] = static_cast<u8>(b);
    maskBits[2 * i + 1] = static_cast<u8>(b >> 8);
  }
  // the eight symbols to bytes 0..7, the eight freqs to bytes 8..15
  const __m128i shA = _mm_setr_epi8(0, 6, 12, -1, -1, -1, -1, -1, 1, 7, 13, -1, -1, -1, -1, -1);
  const __m128i shB = _mm_setr_epi8(-1, -1, -1, 2, 8, 14, -1, -1, -1, -1, -1, 3, 9, 15, -1, -1);
  const __m128i shC = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, 4, 10, -1, -1, -1, -1, -1, -1, 5, 11);
  const __m128i bitsLo = _mm_load_si128(reinterpret_cast<const __m128i*>(maskBits));
  const __m128i bitsHi = _mm_load_si128(reinterpret_cast<const __m128i*>(maskBits + 16));
  const __m128i bitOf = _mm_setr_epi8(1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128);
  const __m128i k7 = _mm_set1_epi8(7), k15 = _mm_set1_epi8(15), k80 = _mm_set1_epi8(-128);
  const __m128i zero = _mm_setzero_si128();
  u32 total = 0;
  for (u32 g = 0; g < groups; ++g, p += 48) {
    const auto* q = reinterpret_cast<const __m128i*>(p);
    const __m128i v = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(_mm_loadu_si128(q), shA),
                                                _mm_shuffle_epi8(_mm_loadu_si128(q + 1), shB)),
                                   _mm_shuffle_epi8(_mm_loadu_si128(q + 2), shC));
    // the mask byte of each symbol: (s >> 3) & 15 in the half chosen by bit 7
    // (an index with bit 7 set reads as 0)
    const __m128i idx = _mm_and_si128(_mm_srli_epi16(v, 3), k15);
    const __m128i top = _mm_and_si128(v, k80);
    const __m128i byte = _mm_or_si128(_mm_shuffle_epi8(bitsLo, _mm_or_si128(idx, top)),
                                      _mm_shuffle_epi8(bitsHi, _mm_or_si128(idx, _mm_xor_si128(top, k80))));
    const __m128i hit = _mm_and_si128(byte, _mm_shuffle_epi8(bitOf, _mm_and_si128(v, k7)));
    const __m128i keep = _mm_cmpeq_epi8(hit, zero);  // 0xFF for an unmasked symbol
    const __m128i f = _mm_and_si128(v, _mm_slli_si128(keep, 8));
    const u32 sum = static_cast<u32>(_mm_extract_epi16(_mm_sad_epu8(f, zero), 4));
    sums[g] = static_cast<u16>(sum);
    total += sum;
  }
  return total;
}

const bool kHaveSsse3 = cpu::at_least(cpu::Level::avx2);
#endif

// ---------------------------------------------------------------------------
// The model's heap: fresh zero pages (nothing is committed until touched).
// Instrumented builds take it from malloc so its bounds are checked.

class Heap {
 public:
  explicit Heap(u32 size) {
#ifdef TREVASK_PPMD_MALLOC_HEAP
    p_ = static_cast<u8*>(std::calloc(size, 1));
    if (!p_) throw std::bad_alloc();
#else
    buf_ = Buffer::zeroed(size / sizeof(double));
    p_ = reinterpret_cast<u8*>(buf_.data());
#endif
  }
  ~Heap() {
#ifdef TREVASK_PPMD_MALLOC_HEAP
    std::free(p_);
#endif
  }
  Heap(const Heap&) = delete;
  Heap& operator=(const Heap&) = delete;
  u8* data() const noexcept { return p_; }

 private:
  u8* p_ = nullptr;
#ifndef TREVASK_PPMD_MALLOC_HEAP
  Buffer buf_;
#endif
};

struct See {
  u16 summ;
  u8 shift;
  u8 count;
};

class PpmdDecoder final : public Decoder {
 public:
  PpmdDecoder(Source& src, u64 usize) : src_(src), usize_(usize) {
    const u64 csize = src.left() + static_cast<u64>(src.e - src.p);
    const u32 w = nextByte() | (u32(nextByte()) << 8);  // fewer than 2 bytes: corrupt
    maxOrder = (w & 0xF) + 1;
    restoreMethod = w >> 12;
    // Orders 2..16 and restoration methods 0 (restart) and 1 (cut-off) are
    // what encoders write; 2 ("freeze") is a method this decoder lacks, and
    // anything else is damaged data.
    if (maxOrder < 2 || restoreMethod > 2) corrupt();
    if (restoreMethod == 2) value_error(kPpmdFreeze);
    Size = (((w >> 4) & 0xFF) + 1) << 20;
    if (csize < 6 || usize > max_output(csize)) corrupt();
    // range decoder
    low = 0;
    range = 0xFFFFFFFF;
    code = 0;
    for (int i = 0; i < 4; ++i) code = (code << 8) | nextByte();
    if (code == 0xFFFFFFFF) corrupt();
    heap_ = std::make_unique<Heap>(Size);
    Base = heap_->data();
    restartModel();
  }

  std::size_t read(u8* out, std::size_t cap) override {
    const u64 left = usize_ - produced_;
    const std::size_t n = left < cap ? static_cast<std::size_t>(left) : cap;
    for (std::size_t i = 0; i < n; ++i) {
      const int sym = decodeSymbol();
      if (sym < 0) corrupt();  // an error, or the end marker before the declared size
      out[i] = static_cast<u8>(sym);
    }
    produced_ += n;
    return n;
  }

 private:
  static constexpr int END = -1, ERROR = -2;

  // --- input ---------------------------------------------------------------

  u8 nextByte() {
    if (src_.p == src_.e && !src_.fill()) corrupt();  // never reads past the member
    return *src_.p++;
  }

  // --- heap fields -----------------------------------------------------------

  u32 rd32(u32 off) const noexcept {
    u32 v;
    std::memcpy(&v, Base + off, 4);
    return v;
  }
  void wr32(u32 off, u32 v) noexcept { std::memcpy(Base + off, &v, 4); }
  u16 rd16(u32 off) const noexcept {
    u16 v;
    std::memcpy(&v, Base + off, 2);
    return v;
  }
  void wr16(u32 off, u32 v) noexcept {
    const u16 x = static_cast<u16>(v);
    std::memcpy(Base + off, &x, 2);
  }

  // context c
  u8& numStats(u32 c) noexcept { return Base[c]; }
  u8& flags(u32 c) noexcept { return Base[c + 1]; }
  u32 summFreq(u32 c) const noexcept { return rd16(c + 2); }
  void setSummFreq(u32 c, u32 v) noexcept { wr16(c + 2, v); }
  u32 stats(u32 c) const noexcept { return rd32(c + 4); }
  void setStats(u32 c, u32 v) noexcept { wr32(c + 4, v); }
  u32 suffix(u32 c) const noexcept { return rd32(c + 8); }
  void setSuffix(u32 c, u32 v) noexcept { wr32(c + 8, v); }
  static u32 oneState(u32 c) noexcept { return c + 2; }
  // state s
  u8& symbol(u32 s) noexcept { return Base[s]; }
  u8& freq(u32 s) noexcept { return Base[s + 1]; }
  u32 successor(u32 s) const noexcept { return rd32(s + 2); }
  void setSuccessor(u32 s, u32 v) noexcept { wr32(s + 2, v); }
  void setState(u32 s, u32 sym, u32 f, u32 succ) noexcept {
    Base[s] = static_cast<u8>(sym);
    Base[s + 1] = static_cast<u8>(f);
    wr32(s + 2, succ);
  }
  void swapStates(u32 a, u32 b) noexcept {
    u8 t[6];
    std::memcpy(t, Base + a, 6);
    std::memcpy(Base + a, Base + b, 6);
    std::memcpy(Base + b, t, 6);
  }
  static bool high(u32 sym) noexcept { return sym >= 0x40; }
  // symbol | freq << 8 of the state at p, in one load
  static u32 symFreq(const u8* p) noexcept { return p[0] | (u32(p[1]) << 8); }
  // the freq of the state at p, 0 when its symbol is masked
  u32 unmaskedFreq(const u8* p) const noexcept {
    const u32 v = symFreq(p);
    return v >> 8 & charMask[v & 0xFF];
  }
  // Copies nu units (few: a state array) between distinct blocks.
  void copyUnits(u32 to, u32 from, u32 nu) noexcept {
    for (u8 *d = Base + to, *s = Base + from; nu; --nu, d += UNIT, s += UNIT) std::memcpy(d, s, UNIT);
  }

  // The state of symbol sym among the n states from s, 0 if none. Eight
  // states (48 bytes) are compared at a time: their symbols sit at the byte
  // offsets that are multiples of 6.
  u32 findIn(u32 s, u32 n, u32 sym) const noexcept {
#ifdef __SSE2__
    const __m128i v = _mm_set1_epi8(static_cast<char>(sym));
    for (; n >= 8; n -= 8, s += 48) {
      const auto* p = reinterpret_cast<const __m128i*>(Base + s);
      u64 m = static_cast<u32>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(p), v)));
      m |= u64(static_cast<u32>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(p + 1), v)))) << 16;
      m |= u64(static_cast<u32>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(p + 2), v)))) << 32;
      m &= 0x041041041041ull;
      if (m) return s + static_cast<u32>(__builtin_ctzll(m));
    }
#endif
    for (; n; --n, s += 6)
      if (Base[s] == sym) return s;
    return 0;
  }
  // The state of symbol sym in non-binary context c: present by the model's
  // invariants, so a miss is our own failure.
  u32 findState(u32 c, u32 sym) {
    const u32 s = findIn(stats(c), numStats(c) + 1u, sym);
    if (s == 0) internal_failure("ppmd: symbol missing from its context");
    return s;
  }

  // --- sub-allocator -----------------------------------------------------------

  void insertFree(u32 block, u32 idx) {
    wr32(block, kFreeStamp);
    wr32(block + 4, freeHead[idx]);
    wr32(block + 8, unitsOf[idx]);
    freeHead[idx] = block;
    freeCount[idx] += 1;
  }
  u32 removeFree(u32 idx) {
    const u32 block = freeHead[idx];
    freeHead[idx] = rd32(block + 4);
    freeCount[idx] -= 1;
    return block;
  }
  void splitBlock(u32 block, u32 oldIdx, u32 newIdx) {
    const u32 rest = unitsOf[oldIdx] - unitsOf[newIdx];
    const u32 p = block + unitsOf[newIdx] * UNIT;
    u32 i = indexFor[rest];
    if (unitsOf[i] == rest) {
      insertFree(p, i);
      return;
    }
    i -= 1;
    const u32 k = unitsOf[i];
    insertFree(p + k * UNIT, rest - k - 1);
    insertFree(p, i);
  }
  u32 allocUnits(u32 idx) {
    if (freeHead[idx] != 0) return removeFree(idx);
    const u32 nb = unitsOf[idx] * UNIT;
    if (hiUnit - loUnit >= nb) {
      const u32 b = loUnit;
      loUnit += nb;
      return b;
    }
    return allocUnitsRare(idx);
  }
  u32 allocContext() {
    if (hiUnit != loUnit) return hiUnit -= UNIT;
    if (freeHead[0] != 0) return removeFree(0);
    return allocUnitsRare(0);
  }
  // 0 when memory is exhausted.
  u32 allocUnitsRare(u32 idx) {
    if (glueCount == 0) {
      glueFreeBlocks();
      if (freeHead[idx] != 0) return removeFree(idx);
    }
    for (u32 j = idx + 1; j < NIDX; ++j) {
      if (freeHead[j] != 0) {
        const u32 b = removeFree(j);
        splitBlock(b, j, idx);
        return b;
      }
    }
    glueCount -= 1;
    const u32 nb = unitsOf[idx] * UNIT;
    if (unitsStart - text > nb) return unitsStart -= nb;
    return 0;
  }
  void freeUnits(u32 block, u32 nu) { insertFree(block, indexFor[nu]); }
  void specialFree(u32 block) {
    if (block == unitsStart) {
      unitsStart += UNIT;
      return;
    }
    insertFree(block, 0);
  }
  u32 shrinkUnits(u32 block, u32 oldNU, u32 newNU) {
    const u32 i0 = indexFor[oldNU], i1 = indexFor[newNU];
    if (i0 == i1) return block;
    if (freeHead[i1] != 0) {
      const u32 nb = removeFree(i1);
      copyUnits(nb, block, newNU);
      insertFree(block, i0);
      return nb;
    }
    splitBlock(block, i0, i1);
    return block;
  }

  // Merges physically adjacent free blocks and rebuilds every list. The
  // chain of visited blocks is linked through their next fields.
  void glueFreeBlocks() {
    glueCount = 8192;
    for (u32& n : freeCount) n = 0;
    if (loUnit != hiUnit) wr32(loUnit, 0);  // guard: no merging into the gap
    u32 head = 0, tail = 0;
    for (u32 idx = 0; idx < NIDX; ++idx) {
      u32 b = freeHead[idx];
      freeHead[idx] = 0;
      while (b != 0) {
        const u32 next = rd32(b + 4);
        u32 nu = rd32(b + 8);
        if (nu != 0) {
          if (tail) wr32(tail + 4, b);
          else head = b;
          tail = b;
          for (;;) {
            const u32 n = b + nu * UNIT;
            if (n >= Size) internal_failure("ppmd: free block runs off the heap");
            if (rd32(n) != kFreeStamp) break;
            const u32 nnu = rd32(n + 8);
            if (nnu == 0) internal_failure("ppmd: empty free block");
            nu += nnu;
            wr32(n + 8, 0);
          }
          wr32(b + 8, nu);
        }
        b = next;
      }
    }
    if (tail) wr32(tail + 4, 0);
    for (u32 b = head; b != 0;) {
      const u32 next = rd32(b + 4);
      u32 nu = rd32(b + 8);
      if (nu != 0) {
        while (nu > 128) {
          insertFree(b, NIDX - 1);
          b += 128 * UNIT;
          nu -= 128;
        }
        u32 i = indexFor[nu];
        if (unitsOf[i] != nu) {
          i -= 1;
          const u32 k = unitsOf[i];
          insertFree(b + k * UNIT, nu - k - 1);
        }
        insertFree(b, i);
      }
      b = next;
    }
  }

  // Free blocks at the bottom of the units area join the text area.
  void expandTextArea() {
    u32 cnt[NIDX] = {};
    if (loUnit != hiUnit) wr32(loUnit, 0);
    u32 b = unitsStart;
    while (b < Size && rd32(b) == kFreeStamp) {
      const u32 nu = rd32(b + 8);
      if (nu == 0 || nu > 128) internal_failure("ppmd: bad free block size");
      wr32(b, 0);
      cnt[indexFor[nu]] += 1;
      b += nu * UNIT;
    }
    unitsStart = b;
    for (u32 idx = 0; idx < NIDX; ++idx) {
      u32 k = cnt[idx];
      if (k == 0) continue;
      freeCount[idx] -= k;
      u32 prev = 0, cur = freeHead[idx];
      while (k) {
        if (cur == 0) internal_failure("ppmd: free list shorter than counted");
        const u32 next = rd32(cur + 4);
        if (rd32(cur) != kFreeStamp) {
          if (prev) wr32(prev + 4, next);
          else freeHead[idx] = next;
          --k;
        } else {
          prev = cur;
        }
        cur = next;
      }
    }
  }

  u32 usedMemory() const {
    u32 freeBytes = 0;
    for (u32 idx = 0; idx < NIDX; ++idx) freeBytes += freeCount[idx] * unitsOf[idx];
    return Size - (hiUnit - loUnit) - (unitsStart - text) - UNIT * freeBytes;
  }

  // --- model (re)start ------------------------------------------------------

  void restartModel() {
    for (u32 i = 0; i < NIDX; ++i) freeHead[i] = freeCount[i] = 0;
    text = 0;
    hiUnit = Size;
    unitsStart = loUnit = Size - ((Size / 8) / UNIT) * 7 * UNIT;
    glueCount = 0;
    orderFall = maxOrder;
    initRL = -static_cast<i32>(maxOrder < 12 ? maxOrder : 12) - 1;
    runLength = initRL;
    prevSuccess = 0;
    hiUnit -= UNIT;
    const u32 root = hiUnit;
    const u32 rootStats = loUnit;
    loUnit += 128 * UNIT;
    numStats(root) = 255;
    flags(root) = 0;
    setSummFreq(root, 257);
    setStats(root, rootStats);
    setSuffix(root, 0);
    for (u32 i = 0; i < 256; ++i) setState(rootStats + 6 * i, i, 1, 0);
    minCtx = maxCtx = root;
    std::memcpy(binSumm, T.binSumm, sizeof binSumm);
    for (u32 m = 0; m < 24; ++m)
      for (See& s : see[m]) s = See{T.seeSumm[m], 3, 7};
    dummySee = See{0, 7, 64};
  }

  // --- range decoder ------------------------------------------------------------

  u32 threshold(u32 total) {
    range /= total;
    return code / range;
  }
  void decodeRange(u32 start, u32 size) {
    low += start * range;
    code -= start * range;
    range = size * range;
  }
  void normalize() {
    for (;;) {
      if ((low ^ (low + range)) >= kTop) {
        if (range >= kBot) return;
        range = (0u - low) & (kBot - 1);
      }
      code = (code << 8) | nextByte();
      range <<= 8;
      low <<= 8;
    }
  }

  // --- decoding one symbol ------------------------------------------------------

  // charMask[sym] is 0xFF for a symbol still possible, 0 for a masked one.
  void newMask() noexcept { std::memset(charMask, 0xFF, sizeof charMask); }
  void mask(u32 sym) noexcept { charMask[sym] = 0; }

  // A byte, END or ERROR.
  int decodeSymbol() {
    if (numStats(minCtx) != 0) {
      u32 s = stats(minCtx);
      u32 total = summFreq(minCtx);
      if (total > range) total = range;
      if (total == 0) internal_failure("ppmd: empty context total");
      const u32 count = threshold(total);
      u32 hiCnt = freq(s);
      if (static_cast<i32>(count - hiCnt) < 0) {
        decodeRange(0, hiCnt);
        normalize();
        found = s;
        const int sym = symbol(s);
        firstStateHit();
        return sym;
      }
      prevSuccess = 0;
      for (u32 i = numStats(minCtx); i; --i) {
        s += 6;
        const u32 f = freq(s);
        hiCnt += f;
        if (static_cast<i32>(count - hiCnt) < 0) {
          decodeRange(hiCnt - f, f);
          normalize();
          found = s;
          const int sym = symbol(s);
          stateHit();
          return sym;
        }
      }
      if (count >= total) return ERROR;
      decodeRange(hiCnt, total - hiCnt);
      newMask();
      for (u32 t = stats(minCtx); t <= s; t += 6) mask(symbol(t));
      return escapeLoop();
    }
    const u32 s = oneState(minCtx);
    const u32 f = freq(s);
    u16& p = binSumm[nsIndex[f - 1]][prevSuccess + (runLength < 0 ? 0x20 : 0) +
                                     binSuffixIndex[numStats(suffix(minCtx))] + flags(minCtx)];
    const u32 bound = (range >> 14) * p;
    const u32 p2 = p - ((p + 32) >> 7);
    if (code < bound) {
      p = static_cast<u16>(p2 + 128);
      range = bound;
      normalize();
      found = s;
      prevSuccess = 1;
      runLength += 1;
      if (f < 196) freq(s) = static_cast<u8>(f + 1);
      const int sym = symbol(s);
      contextStep();
      return sym;
    }
    p = static_cast<u16>(p2);
    initEsc = expEscape[p2 >> 10];
    low += bound;
    code -= bound;
    range = (range & ~u32(0x3FFF)) - bound;
    newMask();
    mask(symbol(s));
    prevSuccess = 0;
    return escapeLoop();
  }

  int escapeLoop() {
    for (;;) {
      normalize();
      const u32 numMasked = numStats(minCtx);
      u32 ctx = minCtx;
      do {
        orderFall += 1;
        ctx = suffix(ctx);
        if (ctx == 0) return END;
      } while (numStats(ctx) == numMasked);
      if (numStats(ctx) == 0) internal_failure("ppmd: escape reached a binary context");
      minCtx = ctx;
      // The total of the unmasked states: by eight states at a time (keeping
      // each group's total for the search below), the rest one by one
      // without branches (the mask pattern is unpredictable).
      const u32 n = numStats(ctx) + 1u;
      const u8* const first = Base + stats(ctx);
      const u8* const end = first + 6 * n;
      const u8* p = first;
      u32 hi = 0, groups = 0;
#ifdef TREVASK_PPMD_SSSE3
      if (n >= kGroupedStates && kHaveSsse3) {
        groups = n / 8;
        hi = unmaskedGroupSums(first, groups, charMask, groupSum);
        p += 48 * groups;
      }
#endif
      u32 hi2 = 0;
      for (; end - p >= 12; p += 12) {
        hi += unmaskedFreq(p);
        hi2 += unmaskedFreq(p + 6);
      }
      if (p != end) hi += unmaskedFreq(p);
      hi += hi2;
      See* sp;
      const u32 escFreq = makeEscFreq(numMasked, &sp);
      const u32 fs = escFreq + hi;
      const u32 total = fs < range ? fs : range;
      const u32 count = threshold(total);
      if (count < hi) {
        // The unmasked state whose cumulative freq first exceeds count (a
        // masked state adds nothing, so no walk can stop on one; count < hi
        // keeps every walk inside the array).
        u32 cum = 0;
        if (groups != 0) {
          p = first;
          for (u32 g = 0; g < groups && cum + groupSum[g] <= count; ++g, p += 48) cum += groupSum[g];
          cum += unmaskedFreq(p);
          while (cum <= count) {
            p += 6;
            cum += unmaskedFreq(p);
          }
        } else if (count < hi / 2) {
          p = first;
          cum = unmaskedFreq(p);
          while (cum <= count) {
            p += 6;
            cum += unmaskedFreq(p);
          }
        } else {  // from the end
          p = end - 6;
          u32 below = hi - unmaskedFreq(p);  // cumulative freq before p
          while (below > count) {
            p -= 6;
            below -= unmaskedFreq(p);
          }
          cum = below + unmaskedFreq(p);
        }
        const u32 f = p[1];
        decodeRange(cum - f, f);
        normalize();
        if (sp->shift < 7) {
          sp->count -= 1;
          if (sp->count == 0) {
            sp->summ = static_cast<u16>(sp->summ * 2);
            sp->count = static_cast<u8>(3 << sp->shift);
            sp->shift += 1;
          }
        }
        found = static_cast<u32>(p - Base);
        const int sym = p[0];
        afterEscapeHit();
        return sym;
      }
      if (count >= total) return ERROR;
      decodeRange(hi, total - hi);
      sp->summ = static_cast<u16>(sp->summ + fs);
      for (p = first; p != end; p += 6) mask(p[0]);
    }
  }

  u32 makeEscFreq(u32 numMasked, See** out) {
    const u32 mc = minCtx;
    const u32 ns = numStats(mc);
    if (ns == 255) {
      *out = &dummySee;
      return 1;
    }
    See* s = &see[nsIndex[ns + 2] - 3][(summFreq(mc) > 11 * (ns + 1) ? 1 : 0) +
                                       (2 * ns < numStats(suffix(mc)) + numMasked ? 2 : 0) + flags(mc)];
    *out = s;
    const u32 r = s->summ >> s->shift;
    s->summ = static_cast<u16>(s->summ - r);
    return r > 0 ? r : 1;
  }

  // --- updates after a symbol -----------------------------------------------------

  void firstStateHit() {
    const u32 f = freq(found), t = summFreq(minCtx);
    prevSuccess = 2 * f >= t ? 1 : 0;
    runLength += static_cast<i32>(prevSuccess);
    setSummFreq(minCtx, t + 4);
    freq(found) = static_cast<u8>(f + 4);
    if (f + 4 > MAX_FREQ) rescale();
    contextStep();
  }

  void stateHit() {
    const u32 f = freq(found) + 4u;
    freq(found) = static_cast<u8>(f);
    setSummFreq(minCtx, summFreq(minCtx) + 4);
    if (f > freq(found - 6)) {
      swapStates(found, found - 6);
      found -= 6;
      if (f > MAX_FREQ) rescale();
    }
    contextStep();
  }

  void afterEscapeHit() {
    const u32 f = freq(found) + 4u;
    freq(found) = static_cast<u8>(f);
    runLength = initRL;
    setSummFreq(minCtx, summFreq(minCtx) + 4);
    if (f > MAX_FREQ) rescale();
    updateModel();
  }

  void contextStep() {
    if (orderFall == 0 && successor(found) >= unitsStart) {
      minCtx = maxCtx = successor(found);
      return;
    }
    updateModel();
  }

  void rescale() {
    const u32 mc = minCtx;
    u32 st = stats(mc);
    u32 ns = numStats(mc);
    {  // the found state to the front
      u8 t[6];
      std::memcpy(t, Base + found, 6);
      std::memmove(Base + st + 6, Base + st, found - st);
      std::memcpy(Base + st, t, 6);
    }
    u32 esc = summFreq(mc) - freq(st);
    const u32 adder = orderFall != 0 ? 1 : 0;
    u32 sum = (freq(st) + 4 + adder) >> 1;
    freq(st) = static_cast<u8>(sum);
    for (u32 k = 1; k <= ns; ++k) {
      const u32 s = st + 6 * k;
      u32 f = freq(s);
      esc -= f;
      f = (f + adder) >> 1;
      sum += f;
      freq(s) = static_cast<u8>(f);
      if (f > freq(s - 6)) {  // stable insertion into descending order
        u8 t[6];
        std::memcpy(t, Base + s, 6);
        u32 j = s;
        do {
          std::memcpy(Base + j, Base + j - 6, 6);
          j -= 6;
        } while (j != st && f > freq(j - 6));
        std::memcpy(Base + j, t, 6);
      }
    }
    if (freq(st + 6 * ns) == 0) {
      u32 z = 0, s = st + 6 * ns;
      do {
        ++z;
        s -= 6;
      } while (z < ns && freq(s) == 0);
      esc += z;
      const u32 old = ns;
      ns = old - z;
      numStats(mc) = static_cast<u8>(ns);
      const u32 n0 = (old + 2) >> 1;
      if (ns == 0) {
        const u32 sym = symbol(st), succ = successor(st);
        if (esc == 0) internal_failure("ppmd: zero escape count in rescale");
        u32 f = (2 * freq(st) + esc - 1) / esc;
        if (f > 41) f = 41;
        flags(mc) = static_cast<u8>((flags(mc) & 0x10) + (high(sym) ? 0x08 : 0));
        setState(oneState(mc), sym, f, succ);
        found = oneState(mc);
        insertFree(st, indexFor[n0]);
        return;
      }
      const u32 n1 = (ns + 2) >> 1;
      if (n0 != n1) {
        st = shrinkUnits(st, n0, n1);
        setStats(mc, st);
      }
    }
    setSummFreq(mc, sum + esc - (esc >> 1));
    flags(mc) |= 0x04;
    found = st;
  }

  void updateModel() {
    const u32 fSym = symbol(found), fFreq = freq(found);
    u32 minSucc = successor(found);
    u32 s = 0;
    // 1. the suffix
    if (fFreq < 31) {
      const u32 c = suffix(minCtx);
      if (c != 0) {
        if (numStats(c) == 0) {
          s = oneState(c);
          if (freq(s) < 32) freq(s) += 1;
        } else {
          s = findState(c, fSym);
          if (s != stats(c) && freq(s) >= freq(s - 6)) {
            swapStates(s, s - 6);
            s -= 6;
          }
          if (freq(s) < 115) {
            freq(s) += 2;
            setSummFreq(c, summFreq(c) + 2);
          }
        }
      }
    }
    // 2. fast path
    if (orderFall == 0 && minSucc != 0) {
      const u32 cs = createSuccessors(true, s, minCtx);
      if (cs == 0) {
        setSuccessor(found, 0);
        restoreModel(maxCtx);
        return;
      }
      setSuccessor(found, cs);
      minCtx = maxCtx = cs;
      return;
    }
    // 3. history
    Base[text] = static_cast<u8>(fSym);
    text += 1;
    if (text >= unitsStart) {
      restoreModel(maxCtx);
      return;
    }
    u32 maxSucc = text;
    // 4. the found state's successor
    if (minSucc == 0) {
      const u32 cs = reduceOrder(s, minCtx);
      if (cs == 0) {
        restoreModel(maxCtx);
        return;
      }
      minSucc = cs;
    } else if (minSucc < unitsStart) {
      const u32 cs = createSuccessors(false, s, minCtx);
      if (cs == 0) {
        restoreModel(maxCtx);
        return;
      }
      minSucc = cs;
    }
    __builtin_prefetch(Base + minSucc);  // the next symbol starts there
    // 5.
    orderFall -= 1;
    if (orderFall == 0) {
      maxSucc = minSucc;
      if (maxCtx != minCtx) text -= 1;
    }
    // 6.
    const u32 flag = high(fSym) ? 0x08 : 0;
    const u32 ns = numStats(minCtx);
    const u32 s0 = summFreq(minCtx) - ns - fFreq;
    // 7. the symbol joins every context from maxCtx down to minCtx
    for (u32 c = maxCtx; c != minCtx; c = suffix(c)) {
      if (c == 0) internal_failure("ppmd: minCtx is not a suffix of maxCtx");
      const u32 k = numStats(c);
      u32 sum;
      if (k != 0) {
        if (k & 1) {
          const u32 oldNU = (k + 1) >> 1;
          const u32 i = indexFor[oldNU];
          if (i != indexFor[oldNU + 1]) {
            const u32 b = allocUnits(i + 1);
            if (b == 0) {
              restoreModel(c);
              return;
            }
            const u32 old = stats(c);
            copyUnits(b, old, oldNU);
            insertFree(old, i);
            setStats(c, b);
          }
        }
        sum = summFreq(c) + (3 * k + 1 < ns ? 1 : 0);
      } else {
        const u32 b = allocUnits(0);
        if (b == 0) {
          restoreModel(c);
          return;
        }
        const u32 one = oneState(c);
        u32 f = freq(one);
        f = f < 30 ? 2 * f : 120;
        setState(b, symbol(one), f, successor(one));
        setStats(c, b);
        sum = f + initEsc + (ns > 2 ? 1 : 0);
      }
      const u32 st = stats(c) + 6 * (k + 1);
      numStats(c) = static_cast<u8>(k + 1);
      flags(c) |= static_cast<u8>(flag);
      u32 cf = 2 * (sum + 6) * fFreq;
      const u32 sf = s0 + sum;
      if (cf < 6 * sf) {
        cf = 1 + (cf > sf ? 1 : 0) + (cf >= 4 * sf ? 1 : 0);
        sum += 4;
      } else {
        cf = 4 + (cf > 9 * sf ? 1 : 0) + (cf > 12 * sf ? 1 : 0) + (cf > 15 * sf ? 1 : 0);
        sum += cf;
      }
      setState(st, fSym, cf, maxSucc);
      setSummFreq(c, sum);
    }
    // 8.
    minCtx = maxCtx = minSucc;
  }

  // 0 when memory ran out.
  u32 createSuccessors(bool skip, u32 s1, u32 c) {
    u32 up = successor(found);
    const u32 fSym = symbol(found);
    u32 list[17];
    u32 n = 0;
    if (!skip) list[n++] = found;
    while (suffix(c) != 0) {
      c = suffix(c);
      u32 st;
      if (s1 != 0) {
        st = s1;
        s1 = 0;
      } else if (numStats(c) != 0) {
        st = findState(c, fSym);
        if (freq(st) < 115) {
          freq(st) += 1;
          setSummFreq(c, summFreq(c) + 1);
        }
      } else {
        st = oneState(c);
        if (numStats(suffix(c)) == 0 && freq(st) < 24) freq(st) += 1;
      }
      if (successor(st) != up) {
        c = successor(st);
        if (n == 0) return c;
        break;
      }
      if (n == 17) internal_failure("ppmd: successor chain longer than the order");
      list[n++] = st;
    }
    const u32 newSym = Base[up];
    up += 1;
    const u32 fl = (high(fSym) ? 0x10 : 0) + (high(newSym) ? 0x08 : 0);
    u32 newFreq;
    if (numStats(c) == 0) {
      newFreq = freq(oneState(c));
    } else {
      const u32 st = findState(c, newSym);
      const u32 cf = freq(st) - 1u;
      const u32 s0 = summFreq(c) - numStats(c) - cf;
      if (2 * cf <= s0) {
        newFreq = 1 + (5 * cf > s0 ? 1 : 0);
      } else {
        if (s0 == 0) internal_failure("ppmd: zero escape count in successor creation");
        newFreq = 1 + (cf + 2 * s0 - 3) / s0;
      }
    }
    while (n != 0) {
      const u32 st = list[--n];
      const u32 c1 = allocContext();
      if (c1 == 0) return 0;
      numStats(c1) = 0;
      flags(c1) = static_cast<u8>(fl);
      setState(oneState(c1), newSym, newFreq, up);
      setSuffix(c1, c);
      setSuccessor(st, c1);
      c = c1;
    }
    return c;
  }

  // 0 when memory ran out.
  u32 reduceOrder(u32 s1, u32 c) {
    const u32 start = c;
    const u32 up = text;
    const u32 fSym = symbol(found);
    setSuccessor(found, up);
    orderFall += 1;
    u32 st;
    for (;;) {
      if (s1 != 0) {
        c = suffix(c);
        st = s1;
        s1 = 0;
      } else {
        if (suffix(c) == 0) return c;
        c = suffix(c);
        if (numStats(c) != 0) {
          st = findState(c, fSym);
          if (freq(st) < 115) {
            freq(st) += 2;
            setSummFreq(c, summFreq(c) + 2);
          }
        } else {
          st = oneState(c);
          if (freq(st) < 32) freq(st) += 1;
        }
      }
      if (successor(st) != 0) break;
      setSuccessor(st, up);
      orderFall += 1;
    }
    if (successor(st) <= up) {
      const u32 saved = found;
      found = st;
      const u32 cs = createSuccessors(false, 0, c);
      found = saved;
      setSuccessor(st, cs);
    }
    const u32 succ = successor(st);
    if (orderFall == 1 && start == maxCtx) {
      setSuccessor(found, succ);
      text -= 1;
    }
    return succ;
  }

  void refresh(u32 ctx, u32 oldNU, u32 scale) {
    const u32 ns = numStats(ctx);
    const u32 st = shrinkUnits(stats(ctx), oldNU, (ns + 2) >> 1);
    setStats(ctx, st);
    const u32 sf = summFreq(ctx);
    if (sf >= 32768) scale = 1;
    u32 esc = sf, sum = 0;
    bool anyHigh = false;
    for (u32 i = 0, s = st; i <= ns; ++i, s += 6) {
      u32 f = freq(s);
      esc -= f;
      f = (f + scale) >> scale;
      sum += f;
      freq(s) = static_cast<u8>(f);
      anyHigh |= high(symbol(s));
    }
    setSummFreq(ctx, sum + ((esc + scale) >> scale));
    flags(ctx) = static_cast<u8>((flags(ctx) & 0x10) + (scale == 1 && (flags(ctx) & 0x04) ? 0x04 : 0) + (anyHigh ? 0x08 : 0));
  }

  // --- memory exhausted ---------------------------------------------------------------

  void restoreModel(u32 errCtx) {
    text = 0;
    u32 c = maxCtx;
    for (; c != errCtx; c = suffix(c)) {  // undo the symbol just added
      if (c == 0) internal_failure("ppmd: failing context is not a suffix of maxCtx");
      const u32 ns = numStats(c) - 1u;
      numStats(c) = static_cast<u8>(ns);
      if (ns == 0) {
        const u32 st = stats(c);
        const u32 sym = symbol(st), f = freq(st), succ = successor(st);
        flags(c) = static_cast<u8>((flags(c) & 0x10) + (high(sym) ? 0x08 : 0));
        setState(oneState(c), sym, (f + 11) >> 3, succ);
        specialFree(st);
      } else {
        refresh(c, (ns + 3) >> 1, 0);
      }
    }
    for (; c != minCtx; c = suffix(c)) {
      if (c == 0) internal_failure("ppmd: minCtx is not a suffix of maxCtx");
      if (numStats(c) == 0) {
        freq(oneState(c)) = static_cast<u8>((freq(oneState(c)) + 1) >> 1);
      } else {
        setSummFreq(c, summFreq(c) + 4);
        if (summFreq(c) > 128 + 4u * numStats(c)) refresh(c, (numStats(c) + 2u) >> 1, 1);
      }
    }
    if (restoreMethod == 0 || usedMemory() < (Size >> 1)) {
      restartModel();
    } else {
      while (suffix(maxCtx) != 0) maxCtx = suffix(maxCtx);
      u32 rounds = 0;
      do {
        // Every round frees at least the deepest level: a model that does not
        // shrink is one no encoder could have finished.
        if (++rounds > kMaxCutOffRounds) internal_failure("ppmd: cut-off does not free memory");
        cutOff(maxCtx, 0);
        expandTextArea();
      } while (usedMemory() > 3 * (Size >> 2));
      glueCount = 0;
      orderFall = maxOrder;
    }
    minCtx = maxCtx;
  }

  // Recursion depth at most maxOrder + 1.
  u32 cutOff(u32 ctx, u32 order) {
    if (numStats(ctx) == 0) {
      const u32 st = oneState(ctx);
      const u32 succ = successor(st);
      if (succ >= unitsStart) {
        const u32 v = order < maxOrder ? cutOff(succ, order + 1) : 0;
        setSuccessor(st, v);
        if (v != 0 || order <= 9) return ctx;
      }
      specialFree(ctx);
      return 0;
    }
    const u32 ns = numStats(ctx);
    const u32 nu = (ns + 2) >> 1;
    const u32 idx = indexFor[nu];
    u32 array = stats(ctx);
    // 1. an array low in the units area moves up into a free block
    if (array - unitsStart <= 16384 && freeHead[idx] != 0 && array <= freeHead[idx]) {
      const u32 b = removeFree(idx);
      copyUnits(b, array, nu);
      if (array == unitsStart) unitsStart += unitsOf[idx] * UNIT;
      else insertFree(array, idx);
      array = b;
      setStats(ctx, b);
    }
    // 2. states without a context successor go
    i32 last = static_cast<i32>(ns);
    for (i32 j = last; j >= 0; --j) {
      const u32 st = array + 6 * static_cast<u32>(j);
      if (successor(st) < unitsStart) {
        const i32 oldLast = last--;
        const u32 t = array + 6 * static_cast<u32>(oldLast);
        if (order > 0) {
          if (j != oldLast) std::memcpy(Base + st, Base + t, 6);
        } else {
          swapStates(st, t);
          setSuccessor(t, 0);
        }
      } else {
        setSuccessor(st, order < maxOrder ? cutOff(successor(st), order + 1) : 0);
      }
    }
    // 3.
    if (last != static_cast<i32>(ns) && order > 0) {
      if (last < 0) {
        freeUnits(array, nu);
        specialFree(ctx);
        return 0;
      }
      numStats(ctx) = static_cast<u8>(last);
      if (last == 0) {
        const u32 sym = symbol(array), f = freq(array), succ = successor(array);
        flags(ctx) = static_cast<u8>((flags(ctx) & 0x10) + (high(sym) ? 0x08 : 0));
        setState(oneState(ctx), sym, (f + 11) >> 3, succ);
        freeUnits(array, nu);
      } else {
        refresh(ctx, nu, summFreq(ctx) > 16 * static_cast<u32>(last) ? 1 : 0);
      }
    }
    return ctx;
  }

  // --- state ------------------------------------------------------------------------

  Source& src_;
  u64 usize_, produced_ = 0;
  std::unique_ptr<Heap> heap_;

  u8* Base = nullptr;
  u32 Size = 0;
  u32 maxOrder = 0, restoreMethod = 0;
  // range decoder
  u32 range = 0, code = 0, low = 0;
  // sub-allocator
  u32 freeHead[NIDX] = {}, freeCount[NIDX] = {};
  u32 glueCount = 0;
  u32 text = 0, unitsStart = 0, loUnit = 0, hiUnit = 0;
  // model
  u32 minCtx = 0, maxCtx = 0, found = 0;
  u32 orderFall = 0;
  i32 runLength = 0, initRL = 0;
  u32 prevSuccess = 0;
  u32 initEsc = 0;
  u16 binSumm[25][64] = {};
  See see[24][32] = {};
  See dummySee = {};
  u8 charMask[256] = {};
  u16 groupSum[32] = {};  // unmasked total of each eight states, for the symbol search
};

}  // namespace

std::unique_ptr<Decoder> make_ppmd(Source& src, std::uint64_t usize) { return std::make_unique<PpmdDecoder>(src, usize); }

}  // namespace trevask::io
