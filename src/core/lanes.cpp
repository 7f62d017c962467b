// The ascending sums side by side (ascending_sums, core/lanes.hpp), built for
// the baseline, AVX2 and AVX-512; cpu::pick runs the build of the level in
// use. Three ways to read the lines, all performing on every line the same
// operations in the same order with the same operands first (acc_add,
// acc_mul), so they give the same bits and the way is chosen for speed alone:
//
// - adjacent: the lines start one element apart (rs == 1: outputs adjacent in
//   memory); runs of kAdjacentRun sums are updated in vectors, column after
//   column, kAdjacentColumns columns a visit;
// - rows: each line runs along memory (cs == 1), there are enough of them and
//   they are long enough; blocks of kRowBlock lines, one vector lane per line,
//   taking two adjacent elements of each line and interleaving them;
// - chains: any other steps, too few lines for a block or lines too short to
//   pay for one: eight sums side by side, then one at a time.
#include <algorithm>
#include <type_traits>

#include "core/buffer.hpp"
#include "core/cpu.hpp"
#include "core/lanes.hpp"
#include "core/ordered.hpp"

// The vector helpers are always inlined and never cross a call boundary, so
// the baseline build's note about passing wide vectors does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"

#define TV_INLINE TV_VECTOR_INLINE

namespace trevask {
namespace {

using cpu::Level;

template <Term K>
inline constexpr bool kWeighted = K == Term::TimesWeight || K == Term::WeightTimes;

// |x|: the sign bit cleared.
template <class V>
TV_INLINE V magnitude(V x) noexcept {
  if constexpr (std::is_same_v<V, double>) {
    return __builtin_fabs(x);
  } else {
    typedef long long M __attribute__((vector_size(sizeof(V))));
    return (V)((M)x & (M{} + 0x7fffffffffffffffLL));
  }
}

// The term of element x with weight w (unused by the unweighted terms).
template <Level L, Term K, class V>
TV_INLINE V term_of(V x, V w) noexcept {
  if constexpr (K == Term::Value) return x;
  else if constexpr (K == Term::Abs) return magnitude(x);
  else if constexpr (K == Term::Square) return x * x;  // one operand: no NaN to choose
  else if constexpr (K == Term::TimesWeight) return acc_mul<L>(x, w);
  else return acc_mul<L>(w, x);
}

template <Term K>
TV_INLINE double weight(const SumLines& s, std::size_t j) noexcept {
  if constexpr (kWeighted<K>)
    return s.w[static_cast<std::ptrdiff_t>(j) * s.ws];
  else
    return 0.0;
}

// ---------------------------------------------------------------------------
// Adjacent lines

// Sums updated a pass (16 KB, kept in the first-level cache).
constexpr std::size_t kAdjacentRun = 2048;
constexpr std::size_t kAdjacentColumns = 8;

template <Level L, Term K, class V, std::size_t C>
TV_INLINE void adjacent_columns(const double* const* col, const double* x, double* o, std::size_t len) noexcept {
  constexpr std::size_t W = kLanes<V>;
  std::size_t i = 0;
  for (; i + W <= len; i += W) {
    V acc = vload<V>(o + i);
    for (std::size_t q = 0; q < C; ++q) acc = acc_add<L>(acc, term_of<L, K>(vload<V>(col[q] + i), vsplat<V>(x[q])));
    vstore(o + i, acc);
  }
  for (; i < len; ++i) {
    double acc = o[i];
    for (std::size_t q = 0; q < C; ++q) acc = acc_add<L>(acc, term_of<L, K, double>(col[q][i], x[q]));
    o[i] = acc;
  }
}

template <Level L, Term K, class V>
TV_INLINE void adjacent(const SumLines& s, std::size_t b, std::size_t e, double start, double* out,
                        bool onto) noexcept {
  constexpr std::size_t C = kAdjacentColumns;
  const std::size_t k = s.len;
  const std::ptrdiff_t cs = s.cs;
  for (std::size_t i0 = b; i0 < e; i0 += kAdjacentRun) {
    const std::size_t len = std::min(kAdjacentRun, e - i0);
    double* o = out + i0;
    if (!onto) std::fill_n(o, len, start);
    const double* c = s.p + static_cast<std::ptrdiff_t>(i0);
    std::size_t j = 0;
    for (; j + C <= k; j += C) {
      const double* col[C];
      double x[C];
      for (std::size_t q = 0; q < C; ++q) {
        col[q] = c + static_cast<std::ptrdiff_t>(j + q) * cs;
        x[q] = weight<K>(s, j + q);
      }
      adjacent_columns<L, K, V, C>(col, x, o, len);
    }
    for (; j < k; ++j) {
      const double* col = c + static_cast<std::ptrdiff_t>(j) * cs;
      const double x = weight<K>(s, j);
      adjacent_columns<L, K, V, 1>(&col, &x, o, len);
    }
  }
}

// ---------------------------------------------------------------------------
// Lines along memory, in blocks of rows

// Lines summed side by side; blocks from fewer lines than kRowsFrom would
// mostly compute repeats, and lines shorter than kRowsLength are faster in
// the chains.
constexpr std::size_t kRowBlock = 16;
constexpr std::size_t kRowsFrom = 8;
constexpr std::size_t kRowsLength = 32;

// Elements j and j + 1 of lines r[0], r[2], ... (Odd: r[1], r[3], ...), in
// that order: two lines for a v4d, one for a v2d.
template <class V, int Odd>
TV_INLINE V line_pairs(const double* const* r, std::size_t j) noexcept {
  static_assert(kLanes<V> == 2 || kLanes<V> == 4);
  if constexpr (kLanes<V> == 2) {
    return vload<v2d>(r[Odd] + j);
  } else {
    return __builtin_shufflevector(vload<v2d>(r[Odd] + j), vload<v2d>(r[2 + Odd] + j), 0, 1, 2, 3);
  }
}

// From the pairs of the even lines (e) and of the odd lines (o): element j of
// every line (First) or element j + 1, lane l holding line l.
template <class V, bool First>
TV_INLINE V interleave(V e, V o) noexcept {
  constexpr int h = First ? 0 : 1;
  if constexpr (kLanes<V> == 2) {
    return __builtin_shufflevector(e, o, h, 2 + h);
  } else {
    return __builtin_shufflevector(e, o, h, 4 + h, 2 + h, 6 + h);
  }
}

// One block of kRowBlock lines (r[q]: the start of line q; lines past `valid`
// repeat a valid one and are not stored), the weights w[0 .. k) contiguous.
template <Level L, Term K, class V>
TV_INLINE void row_block(const double* const* r, std::size_t k, const double* w, double start, bool onto,
                         double* out, std::size_t valid) noexcept {
  constexpr std::size_t W = kLanes<V>;
  constexpr std::size_t G = kRowBlock / W;
  V acc[G] = {};
  double tile[kRowBlock];
  if (onto) {
    for (std::size_t q = 0; q < kRowBlock; ++q) tile[q] = q < valid ? out[q] : start;
    for (std::size_t g = 0; g < G; ++g) acc[g] = vload<V>(tile + g * W);
  } else {
    for (std::size_t g = 0; g < G; ++g) acc[g] = vsplat<V>(start);
  }
  std::size_t j = 0;
  for (; j + 2 <= k; j += 2) {
    const V x0 = vsplat<V>(kWeighted<K> ? w[j] : 0.0), x1 = vsplat<V>(kWeighted<K> ? w[j + 1] : 0.0);
    for (std::size_t g = 0; g < G; ++g) {
      const V e = line_pairs<V, 0>(r + g * W, j), o = line_pairs<V, 1>(r + g * W, j);
      acc[g] = acc_add<L>(acc[g], term_of<L, K>(interleave<V, true>(e, o), x0));
      acc[g] = acc_add<L>(acc[g], term_of<L, K>(interleave<V, false>(e, o), x1));
    }
  }
  if (j < k) {
    const V x = vsplat<V>(kWeighted<K> ? w[j] : 0.0);
    for (std::size_t g = 0; g < G; ++g) {
      V c;
      for (std::size_t l = 0; l < W; ++l) c[l] = r[g * W + l][j];
      acc[g] = acc_add<L>(acc[g], term_of<L, K>(c, x));
    }
  }
  if (valid == kRowBlock) {
    for (std::size_t g = 0; g < G; ++g) vstore(out + g * W, acc[g]);
  } else {
    for (std::size_t g = 0; g < G; ++g) vstore(tile + g * W, acc[g]);
    std::copy_n(tile, valid, out);
  }
}

template <Level L, Term K, class V>
TV_INLINE void rows(const SumLines& s, std::size_t b, std::size_t e, double start, double* out, bool onto) noexcept {
  const double* r[kRowBlock];
  for (std::size_t i = b; i < e; i += kRowBlock) {
    const std::size_t valid = std::min(kRowBlock, e - i);
    for (std::size_t q = 0; q < kRowBlock; ++q)
      r[q] = s.p + static_cast<std::ptrdiff_t>(i + std::min(q, valid - 1)) * s.rs;
    row_block<L, K, V>(r, s.len, s.w, start, onto, out + i, valid);
  }
}

// ---------------------------------------------------------------------------
// Chains: any steps

// Line i alone.
template <Level L, Term K>
TV_INLINE double chain(const SumLines& s, std::size_t i, double a) noexcept {
  const double* r = s.p + static_cast<std::ptrdiff_t>(i) * s.rs;
  for (std::size_t j = 0; j < s.len; ++j)
    a = acc_add<L>(a, term_of<L, K, double>(r[static_cast<std::ptrdiff_t>(j) * s.cs], weight<K>(s, j)));
  return a;
}

template <Level L, Term K>
TV_INLINE void chains(const SumLines& s, std::size_t b, std::size_t e, double start, double* out, bool onto) noexcept {
  constexpr std::size_t N = 8;
  const std::size_t k = s.len;
  const std::ptrdiff_t rs = s.rs, cs = s.cs;
  std::size_t i = b;
  for (; i + N <= e; i += N) {
    const double* r = s.p + static_cast<std::ptrdiff_t>(i) * rs;
    double a[N];
    for (std::size_t l = 0; l < N; ++l) a[l] = onto ? out[i + l] : start;
    for (std::size_t j = 0; j < k; ++j) {
      const double x = weight<K>(s, j);
      const double* q = r + static_cast<std::ptrdiff_t>(j) * cs;
      for (std::size_t l = 0; l < N; ++l)
        a[l] = acc_add<L>(a[l], term_of<L, K, double>(q[static_cast<std::ptrdiff_t>(l) * rs], x));
    }
    for (std::size_t l = 0; l < N; ++l) out[i + l] = a[l];
  }
  for (; i < e; ++i) out[i] = chain<L, K>(s, i, onto ? out[i] : start);
}

// ---------------------------------------------------------------------------
// The builds

enum class Way : unsigned char { Adjacent, Rows, Chains };

Way way_for(const SumLines& s, std::size_t lines) noexcept {
  if (s.rs == 1 && lines > 1) return Way::Adjacent;
  if (s.cs == 1 && s.len >= kRowsLength && lines >= kRowsFrom) return Way::Rows;
  return Way::Chains;
}

// The adjacent way's vectors fill the level's registers; the rows way takes
// four lanes at AVX-512 too (gathering eight lines into a lane each costs
// more shuffles than the wider arithmetic saves; the build still gains 32
// registers).
template <Level L, Term K>
TV_INLINE void sums_of(const SumLines& s, Way way, std::size_t b, std::size_t e, double start, double* out,
                       bool onto) noexcept {
  using Wide = std::conditional_t<L == Level::baseline, v2d, std::conditional_t<L == Level::avx2, v4d, v8d>>;
  using Rows = std::conditional_t<L == Level::baseline, v2d, v4d>;
  switch (way) {
    case Way::Adjacent: adjacent<L, K, Wide>(s, b, e, start, out, onto); break;
    case Way::Rows: rows<L, K, Rows>(s, b, e, start, out, onto); break;
    case Way::Chains: chains<L, K>(s, b, e, start, out, onto); break;
  }
}

template <Level L>
TV_INLINE void sums_at(const SumLines& s, Way way, std::size_t b, std::size_t e, double start, double* out,
                       bool onto) noexcept {
  switch (s.term) {
    case Term::Value: sums_of<L, Term::Value>(s, way, b, e, start, out, onto); break;
    case Term::Abs: sums_of<L, Term::Abs>(s, way, b, e, start, out, onto); break;
    case Term::Square: sums_of<L, Term::Square>(s, way, b, e, start, out, onto); break;
    case Term::TimesWeight: sums_of<L, Term::TimesWeight>(s, way, b, e, start, out, onto); break;
    case Term::WeightTimes: sums_of<L, Term::WeightTimes>(s, way, b, e, start, out, onto); break;
  }
}

void sums_base(const SumLines& s, Way way, std::size_t b, std::size_t e, double start, double* out,
               bool onto) noexcept {
  sums_at<Level::baseline>(s, way, b, e, start, out, onto);
}
TV_TARGET_AVX2 void sums_avx2(const SumLines& s, Way way, std::size_t b, std::size_t e, double start, double* out,
                              bool onto) noexcept {
  sums_at<Level::avx2>(s, way, b, e, start, out, onto);
}
TV_TARGET_AVX512 void sums_avx512(const SumLines& s, Way way, std::size_t b, std::size_t e, double start,
                                  double* out, bool onto) noexcept {
  sums_at<Level::avx512>(s, way, b, e, start, out, onto);
}

// One line alone (ascending_sum): a build of its own, small, for the many
// short sums of single calls.
template <Level L>
TV_INLINE double line_at(const SumLines& s, double start) noexcept {
  switch (s.term) {
    case Term::Value: return chain<L, Term::Value>(s, 0, start);
    case Term::Abs: return chain<L, Term::Abs>(s, 0, start);
    case Term::Square: return chain<L, Term::Square>(s, 0, start);
    case Term::TimesWeight: return chain<L, Term::TimesWeight>(s, 0, start);
    case Term::WeightTimes: return chain<L, Term::WeightTimes>(s, 0, start);
  }
  return start;
}

double line_base(const SumLines& s, double start) noexcept { return line_at<Level::baseline>(s, start); }
TV_TARGET_AVX2 double line_avx2(const SumLines& s, double start) noexcept { return line_at<Level::avx2>(s, start); }
TV_TARGET_AVX512 double line_avx512(const SumLines& s, double start) noexcept {
  return line_at<Level::avx512>(s, start);
}

}  // namespace

double ascending_line(const SumLines& s, double start) {
  return cpu::pick(line_base, line_avx2, line_avx512)(s, start);
}

void ascending_sums(const SumLines& s, std::size_t b, std::size_t e, double start, double* out, bool onto) {
  if (b >= e) return;
  const Way way = way_for(s, e - b);
  const bool weighted = s.term == Term::TimesWeight || s.term == Term::WeightTimes;
  SumLines t = s;
  Buffer copy;
  if (way == Way::Rows && weighted && s.ws != 1) {
    // the rows way reads the weights contiguously
    copy = Buffer::uninit(s.len);
    for (std::size_t j = 0; j < s.len; ++j) copy[j] = s.w[static_cast<std::ptrdiff_t>(j) * s.ws];
    t.w = copy.data();
    t.ws = 1;
  }
  cpu::pick(sums_base, sums_avx2, sums_avx512)(t, way, b, e, start, out, onto);
}

}  // namespace trevask
