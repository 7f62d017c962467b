// Histograms: histogram and histogram2d_zq.
//
// Counts are whole numbers held as floats. Bin numbers come from the
// quotients as written (no reciprocal), truncated with saturation (NaN and
// negative quotients give bin 0) and limited to the last bin.
//
// histogram's extremes and tallies, histogram2d_zq's extremes and its counts
// on grids of up to 2^16 cells, run in pieces on the pool above a grain (pieces' extremes
// and whole-number counts combine to the same bits in any order); everything
// else runs on the calling thread. The interpreter lock
// is held throughout.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

#include "core/cpu.hpp"
#include "core/numeric.hpp"
#include "core/pool.hpp"
#include "core/strided.hpp"
#include "statistics/statistics.hpp"

namespace trevask::statistics {

namespace {

// The bin-count checks shared by both functions; `cells` elements (bins + 1,
// or bins squared) must be addressable. Nothing is allocated before them.
void check_bins(std::uint64_t bins, bool square) {
  if (bins == 0) value_error("bins must be at least 1");
  std::uint64_t cells;
  if (__builtin_add_overflow(bins, std::uint64_t(1), &cells)) shape_error(ShapeErr::Overflow);
  if (square && __builtin_mul_overflow(bins, bins, &cells)) shape_error(ShapeErr::Overflow);
}

// Storage for n elements, or MemoryError for a count no allocator can give.
Buffer storage(std::uint64_t n, bool zeroed) {
  if (n > (SIZE_MAX / 2) / sizeof(double)) throw std::bad_alloc();
  return zeroed ? Buffer::zeroed(static_cast<std::size_t>(n)) : Buffer::uninit(static_cast<std::size_t>(n));
}

// ---------------------------------------------------------------------------
// Vector kernels. Each is built for the baseline instruction set, AVX2 and
// AVX-512 from one template over the vector type; every result is exact or
// formed by the same IEEE operations, so the builds agree to the bit. The
// templates are compiled for the baseline before they are inlined, so they
// keep to operations the compiler vectorises there too (arithmetic, selects
// of the compared values, conversions); other tests stay scalar.

// The vector helpers are always inlined and never cross a call boundary, so
// the baseline build's note about passing wide vectors does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"

#define STAT_INLINE inline __attribute__((always_inline))

// The lane mask and 32-bit lane types that go with a vector of doubles.
template <class V>
struct VecOf;
template <>
struct VecOf<v2d> {
  typedef v2l mask;
  typedef v2i idx;
};
template <>
struct VecOf<v4d> {
  typedef v4l mask;
  typedef v4i idx;
};
template <>
struct VecOf<v8d> {
  typedef v8l mask;
  typedef v8i idx;
};

#define STAT_DISPATCH(ret, name, params, args)                                        \
  ret name##_base params { return name##_impl<v2d> args; }                            \
  TV_TARGET_AVX2 ret name##_avx2 params { return name##_impl<v4d> args; }             \
  TV_TARGET_AVX512 ret name##_avx512 params { return name##_impl<v8d> args; }         \
  ret name params { return cpu::pick(name##_base, name##_avx2, name##_avx512) args; }

struct Range {
  double lo, hi;
};

// The same with a zero extreme of either sign (also the extremes of
// histogram2d_zq's numbers after its last NaN).
template <class V>
STAT_INLINE Range nan_skipping_range_any_zero_impl(const double* x, std::size_t n) {
  constexpr std::size_t L = sizeof(V) / sizeof(double);
  V mn = vsplat<V>(INFINITY), mx = vsplat<V>(-INFINITY);
  std::size_t i = 0;
  for (; i + L <= n; i += L) {
    const V v = vload<V>(x + i);
    // a NaN fails both comparisons and changes nothing
    mn = v < mn ? v : mn;
    mx = v > mx ? v : mx;
  }
  double a = INFINITY, z = -INFINITY;
  for (std::size_t j = 0; j < L; ++j) {
    a = mn[j] < a ? mn[j] : a;
    z = mx[j] > z ? mx[j] : z;
  }
  for (; i < n; ++i) {
    a = x[i] < a ? x[i] : a;
    z = x[i] > z ? x[i] : z;
  }
  return {a, z};
}
STAT_DISPATCH(Range, nan_skipping_range_any_zero, (const double* x, std::size_t n), (x, n))

// Smallest and largest element, NaN skipped (+inf and -inf when every
// element is NaN). Of +0.0 and -0.0, the minimum is -0.0 and the maximum
// +0.0, whatever their order.
Range nan_skipping_range(const double* x, std::size_t n) {
  // pieces on the pool above the grain: the extremes of numbers are the same
  // whatever the grouping, up to the sign of a zero, settled below
  Range r{INFINITY, -INFINITY};
  std::mutex lock;
  pool::parallel_for(n, pool::kHistogramGrain, [&](std::size_t b, std::size_t e) {
    const Range p = nan_skipping_range_any_zero(x + b, e - b);
    std::lock_guard<std::mutex> guard(lock);
    r.lo = p.lo < r.lo ? p.lo : r.lo;
    r.hi = p.hi > r.hi ? p.hi : r.hi;
  });
  if (r.lo == 0.0 || r.hi == 0.0) {
    bool neg = false, pos = false;
    for (std::size_t i = 0; i < n; ++i)
      if (x[i] == 0.0) (std::signbit(x[i]) ? neg : pos) = true;
    if (r.lo == 0.0) r.lo = neg ? -0.0 : 0.0;
    if (r.hi == 0.0) r.hi = pos ? 0.0 : -0.0;
  }
  return r;
}

// Bin numbers of x[0..m) from their quotients: min(trunc(q), bins - 1), 0
// for a NaN or negative quotient, where q = quot(x) (a vector of elements, or
// one). bins < 2^31.
template <class V, class Quot>
STAT_INLINE void bins_of(const double* x, std::size_t m, const Quot& quot, std::uint32_t bins, std::uint32_t* out) {
  typedef typename VecOf<V>::idx I;
  constexpr std::size_t L = sizeof(V) / sizeof(double);
  const double top = static_cast<double>(bins);
  const double last = static_cast<double>(bins - 1);
  const V vtop = vsplat<V>(top), vlast = vsplat<V>(last), zero = {};
  std::size_t i = 0;
  for (; i + L <= m; i += L) {
    const V q = quot(vload<V>(x + i));
    V qc = q > zero ? q : zero;
    qc = qc >= vtop ? vlast : qc;
    const I b = __builtin_convertvector(qc, I);
    std::memcpy(out + i, &b, sizeof b);
  }
  for (; i < m; ++i) {
    const double q = quot(x[i]);
    out[i] = q >= top ? bins - 1 : (q > 0.0 ? static_cast<std::uint32_t>(q) : 0u);
  }
}

// histogram's quotient: (x - lo) / w.
template <class V>
struct HistQuot {
  double lo, w;
  V vlo, vw;
  STAT_INLINE V operator()(const V& x) const { return (x - vlo) / vw; }
  STAT_INLINE double operator()(double x) const { return (x - lo) / w; }
};

// histogram2d's quotient: ((x - mn) / d) * bins.
template <class V>
struct Quot2d {
  double mn, d, nb;
  V vmn, vd, vnb;
  STAT_INLINE V operator()(const V& x) const { return ((x - vmn) / vd) * vnb; }
  STAT_INLINE double operator()(double x) const { return ((x - mn) / d) * nb; }
};

// Bin numbers of x[0..m) for histogram: min(trunc((x - lo) / w), bins - 1),
// 0 for a NaN or negative quotient. bins < 2^31.
template <class V>
STAT_INLINE int hist_bins_impl(const double* x, std::size_t m, double lo, double w, std::uint32_t bins,
                                std::uint32_t* out) {
  bins_of<V>(x, m, HistQuot<V>{lo, w, vsplat<V>(lo), vsplat<V>(w)}, bins, out);
  return 0;
}
STAT_DISPATCH(int, hist_bins,
              (const double* x, std::size_t m, double lo, double w, std::uint32_t bins, std::uint32_t* out),
              (x, m, lo, w, bins, out))

// The index of the last NaN of v[0..n), or n when there is none. Blocks are
// screened from the end by a sum of x * 0.0, NaN exactly when the block holds
// a NaN or an infinity; a flagged block is searched element by element.
template <class V>
STAT_INLINE std::size_t last_nan_impl(const double* v, std::size_t n) {
  constexpr std::size_t L = sizeof(V) / sizeof(double);
  constexpr std::size_t B = 8 * L;  // elements per screen
  std::size_t i = n;
  while (i > 0) {
    const std::size_t b = i >= B ? i - B : 0;
    if (i - b == B) {
      V acc = {};
      for (std::size_t j = 0; j < B; j += L) acc += vload<V>(v + b + j) * 0.0;
      double s = 0.0;
      for (std::size_t j = 0; j < L; ++j) s += acc[j];
      if (s == s) {
        i = b;
        continue;
      }
    }
    for (std::size_t j = i; j > b; --j)
      if (v[j - 1] != v[j - 1]) return j - 1;
    i = b;
  }
  return n;
}
STAT_DISPATCH(std::size_t, last_nan, (const double* v, std::size_t n), (v, n))

// Bin numbers of histogram2d_zq for v[0..m): 0 when d == 0, else
// min(bins - 1, trunc(((v - mn) / d) * bins)) with 0 for NaN or negative
// values. bins < 2^31.
template <class V>
STAT_INLINE int bins2d_impl(const double* v, std::size_t m, double mn, double d, std::uint32_t bins,
                             std::uint32_t* out) {
  if (d == 0.0) {
    std::fill(out, out + m, 0u);
    return 0;
  }
  const double nb = static_cast<double>(bins);
  bins_of<V>(v, m, Quot2d<V>{mn, d, nb, vsplat<V>(mn), vsplat<V>(d), vsplat<V>(nb)}, bins, out);
  return 0;
}
STAT_DISPATCH(int, bins2d, (const double* v, std::size_t m, double mn, double d, std::uint32_t bins, std::uint32_t* out),
              (v, m, mn, d, bins, out))

// ---------------------------------------------------------------------------
// histogram

}  // namespace

Histogram histogram(const NdArray& arr, std::uint64_t bins, const HistRangeSource* range) {
  check_bins(bins, false);
  const std::size_t n = arr.size();
  if (n == 0) value_error("Empty array");
  double lo, hi;
  Buffer hold;
  const double* x = strided::row_major_read(arr, hold);
  if (range) {
    const HistRange r = (*range)();
    lo = r.lo;
    hi = r.hi;
  } else {
    const Range r = nan_skipping_range(x, n);
    lo = r.lo;
    hi = r.hi;
  }
  const double nb = static_cast<double>(bins);
  const double w = (hi - lo) / nb;
  if (w == 0.0) {
    Buffer counts = Buffer::uninit(1);
    counts[0] = static_cast<double>(n);
    Buffer edges = Buffer::uninit(2);
    edges[0] = lo;
    edges[1] = hi;
    return {NdArray::vector(std::move(counts)), NdArray::vector(std::move(edges))};
  }

  Buffer edges = storage(bins + 1, false);
  Buffer counts = storage(bins, true);
  for (std::uint64_t i = 0; i <= bins; ++i) edges[i] = lo + w * static_cast<double>(i);

  const std::uint64_t last = bins - 1;
  double* cnt = counts.data();
  if (bins <= 4096 && n >= 1024) {
    // Pieces on the pool above the grain, each with its own tallies, added
    // into the counts under a lock: counts are whole numbers far below 2^53,
    // so every order of the additions gives the same bits.
    std::mutex lock;
    pool::parallel_for(n, pool::kHistogramGrain, [&](std::size_t b, std::size_t e) {
      // four interleaved tallies, so that runs of one bin do not wait on each other
      std::vector<std::uint32_t> tally(4 * (bins + 1), 0);
      constexpr std::size_t kChunk = 256;
      std::uint32_t idx[kChunk];
      std::uint64_t pending = 0;  // elements tallied since the last flush
      for (std::size_t i0 = b; i0 < e; i0 += kChunk) {
        const std::size_t m = std::min(kChunk, e - i0);
        const double* xc = x + i0;
        hist_bins(x + i0, m, lo, w, static_cast<std::uint32_t>(bins), idx);
        if (range) {
          // elements outside [lo, hi] go to the drop slot (NaN stays)
          for (std::size_t j = 0; j < m; ++j)
            if (xc[j] < lo || xc[j] > hi) idx[j] = static_cast<std::uint32_t>(bins);
        }
        std::size_t j = 0;
        for (; j + 4 <= m; j += 4) {
          ++tally[idx[j]];
          ++tally[(bins + 1) + idx[j + 1]];
          ++tally[2 * (bins + 1) + idx[j + 2]];
          ++tally[3 * (bins + 1) + idx[j + 3]];
        }
        for (; j < m; ++j) ++tally[idx[j]];
        pending += m;
        if (pending >= (std::uint64_t(1) << 31) || i0 + m == e) {
          std::lock_guard<std::mutex> guard(lock);
          for (std::uint64_t k = 0; k < bins; ++k) {
            const std::uint64_t t = std::uint64_t(tally[k]) + tally[(bins + 1) + k] + tally[2 * (bins + 1) + k] +
                                    tally[3 * (bins + 1) + k];
            cnt[k] += static_cast<double>(t);
          }
          std::fill(tally.begin(), tally.end(), 0u);
          pending = 0;
        }
      }
    });
  } else {
    for (std::size_t i = 0; i < n; ++i) {
      const double v = x[i];
      if (v < lo || v > hi) continue;
      const std::uint64_t b = std::min(saturate_u64((v - lo) / w), last);
      cnt[b] += 1.0;
    }
  }
  return {NdArray::vector(std::move(counts)), NdArray::vector(std::move(edges))};
}

// ---------------------------------------------------------------------------
// histogram2d_zq

namespace {

// Running extremes replaced unless min < v (max > v): a NaN replaces them
// and the next element replaces the NaN, so they are the extremes of the
// elements after the last NaN (NaN when the data end with NaN); among equal
// zeros the last one stands. An empty sequence gives +inf and -inf.
//
// Both passes run in pieces on the pool above the grain: the last NaN is the
// last of the pieces' last ones, and the pieces' extremes combine to the
// same values (up to the sign of a zero, settled below).
void replacing_range(const double* v, std::size_t n, double& lo, double& hi) {
  std::mutex lock;
  std::size_t p = n;
  pool::parallel_for(n, pool::kHistogramGrain, [&](std::size_t b, std::size_t e) {
    const std::size_t q = last_nan(v + b, e - b);
    if (q == e - b) return;
    std::lock_guard<std::mutex> guard(lock);
    if (p == n || b + q > p) p = b + q;
  });
  std::size_t start = 0;
  if (p < n) {
    if (p == n - 1) {
      lo = hi = v[n - 1];
      return;
    }
    start = p + 1;
  }
  Range r{INFINITY, -INFINITY};
  pool::parallel_for(n - start, pool::kHistogramGrain, [&](std::size_t b, std::size_t e) {
    const Range q = nan_skipping_range_any_zero(v + start + b, e - b);  // numbers only here
    std::lock_guard<std::mutex> guard(lock);
    r.lo = q.lo < r.lo ? q.lo : r.lo;
    r.hi = q.hi > r.hi ? q.hi : r.hi;
  });
  double a = r.lo, z = r.hi;
  // a zero extreme takes the sign of the last zero
  if (a == 0.0 || z == 0.0) {
    std::size_t j = n;
    while (v[j - 1] != 0.0) --j;
    const double last_zero = v[j - 1];
    if (a == 0.0) a = last_zero;
    if (z == 0.0) z = last_zero;
  }
  lo = a;
  hi = z;
}

inline std::uint64_t bin2d(double v, double mn, double d, double nb, std::uint64_t last) noexcept {
  if (d == 0.0) return 0;
  return std::min(last, saturate_u64(((v - mn) / d) * nb));
}

// histogram2d_zq counts on the pool only for grids of at most this many
// cells (each piece keeps a grid of its own).
constexpr std::size_t kPieceCells = std::size_t(1) << 16;

// The bins + 1 edges mn + (d * i) / bins.
std::vector<double> edge_values(double mn, double d, std::uint64_t bins) {
  const double nb = static_cast<double>(bins);
  std::vector<double> e(bins + 1);
  for (std::uint64_t i = 0; i <= bins; ++i) e[i] = mn + (d * static_cast<double>(i)) / nb;
  return e;
}

}  // namespace

Histogram2d histogram2d(const NdArray& xa, const NdArray& ya, std::uint64_t bins) {
  check_bins(bins, true);
  Buffer hx, hy;
  const double* x = strided::row_major_read(xa, hx);
  const double* y = strided::row_major_read(ya, hy);
  const std::size_t nx = xa.size(), ny = ya.size();
  const std::size_t m = std::min(nx, ny);
  double mnx, mxx, mny, mxy;
  replacing_range(x, nx, mnx, mxx);
  replacing_range(y, ny, mny, mxy);
  const double dx = mxx - mnx, dy = mxy - mny;

  Buffer grid = storage(bins * bins, true);
  const double nb = static_cast<double>(bins);
  const std::uint64_t last = bins - 1;
  double* h = grid.data();
  const std::size_t cells = static_cast<std::size_t>(bins * bins);
  // Pieces of at least eight elements a cell, each counting into a grid of
  // its own, added into the counts under a lock: the counts are whole
  // numbers far below 2^53, so every order of the additions gives the same
  // bits.
  const std::size_t grain = std::max(pool::kHistogramGrain, 8 * cells);
  if (bins < (std::uint64_t(1) << 31) && cells <= kPieceCells && !pool::stays_on_caller(m, grain)) {
    const std::uint32_t b32 = static_cast<std::uint32_t>(bins);
    std::mutex lock;
    pool::parallel_for(m, grain, [&](std::size_t b, std::size_t e) {
      std::vector<std::uint64_t> count(cells, 0);
      constexpr std::size_t kChunk = 256;
      std::uint32_t bx[kChunk], by[kChunk];
      for (std::size_t i0 = b; i0 < e; i0 += kChunk) {
        const std::size_t c = std::min(kChunk, e - i0);
        bins2d(x + i0, c, mnx, dx, b32, bx);
        bins2d(y + i0, c, mny, dy, b32, by);
        for (std::size_t j = 0; j < c; ++j) ++count[std::size_t(bx[j]) * bins + by[j]];
      }
      std::lock_guard<std::mutex> guard(lock);
      for (std::size_t k = 0; k < cells; ++k) h[k] += static_cast<double>(count[k]);
    });
  } else if (bins < (std::uint64_t(1) << 31)) {
    // bin numbers a chunk at a time, then the counts
    constexpr std::size_t kChunk = 256;
    std::uint32_t bx[kChunk], by[kChunk];
    const std::uint32_t b32 = static_cast<std::uint32_t>(bins);
    for (std::size_t i0 = 0; i0 < m; i0 += kChunk) {
      const std::size_t c = std::min(kChunk, m - i0);
      bins2d(x + i0, c, mnx, dx, b32, bx);
      bins2d(y + i0, c, mny, dy, b32, by);
      for (std::size_t j = 0; j < c; ++j) h[std::size_t(bx[j]) * bins + by[j]] += 1.0;
    }
  } else {
    for (std::size_t i = 0; i < m; ++i) {
      const std::uint64_t bx = bin2d(x[i], mnx, dx, nb, last);
      const std::uint64_t by = bin2d(y[i], mny, dy, nb, last);
      h[bx * bins + by] += 1.0;
    }
  }
  Histogram2d r;
  const std::size_t side = static_cast<std::size_t>(bins);
  r.grid = NdArray::from_shape_vec(Shape{side, side}, std::move(grid));
  r.x_edges = edge_values(mnx, dx, bins);
  r.y_edges = edge_values(mny, dy, bins);
  return r;
}

}  // namespace trevask::statistics
