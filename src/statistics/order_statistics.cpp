// Order statistics: median and percentile, and the selection behind them.
//
// median and percentile take their values from the stably sorted data (NaN
// last, tied +0.0 and -0.0 in input order). Large inputs are not sorted: the
// one or two values needed are selected, and a selected zero takes the sign
// that the stable sort would have put at its position, so both routes give
// the same bits. Data holding NaN give NaN.
//
// The lanes of the axis forms run on the pool above a grain, each lane's
// result computed as on one thread; everything else runs on the calling
// thread. The interpreter lock is held throughout. Every pass over the data
// is reported to the call's Interrupt (core/interrupt.hpp).
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "core/cpu.hpp"
#include "core/interrupt.hpp"
#include "core/lanes.hpp"
#include "core/numeric.hpp"
#include "core/strided.hpp"
#include "statistics/statistics.hpp"

namespace trevask::statistics {

namespace {

// ---------------------------------------------------------------------------
// Order statistics

struct OrderStat {
  bool median;
  double p;  // percentile: q / 100
};

// The sorted positions a statistic reads: k, and k + 1 when two == true.
struct Needed {
  std::size_t k;
  bool two;
  double f;  // percentile interpolation weight
};

Needed needed_positions(const OrderStat& st, std::size_t n) {
  if (st.median) {
    if (n % 2) return {n / 2, false, 0.0};
    return {n / 2 - 1, true, 0.0};
  }
  const double pos = st.p * static_cast<double>(n - 1);
  const std::uint64_t lo = saturate_u64(std::floor(pos));
  const std::uint64_t hi = saturate_u64(std::ceil(pos));
  if (lo != hi && hi < n) return {static_cast<std::size_t>(lo), true, pos - static_cast<double>(lo)};
  return {static_cast<std::size_t>(std::min<std::uint64_t>(lo, n - 1)), false, 0.0};
}

double combine(const OrderStat& st, const Needed& need, double v0, double v1) {
  if (!need.two) return v0;
  if (st.median) return (v0 + v1) * 0.5;
  const double f = need.f;
  const double a = (1.0 - f) * v0;
  const double b = f * v1;
  return a + b;
}

// Below this length the data are simply sorted.
constexpr std::size_t kSortBelow = 48;

// Facts about a run gathered in one pass: NaN, negative and zero counts and
// the extremes of its numbers.
struct RunFacts {
  std::size_t nans = 0, neg = 0, zeros = 0;
  double lo = INFINITY, hi = -INFINITY;
};

// The pass behind run_facts, over vectors of the build's width (also copying
// the run to dst when dst is not null). Every result is exact, so the
// baseline and the AVX2 builds agree.
template <class V, class M, bool Copy>
inline __attribute__((always_inline)) RunFacts run_facts_impl(const double* __restrict s, double* __restrict dst,
                                                              std::size_t n) {
  constexpr std::size_t L = sizeof(V) / sizeof(double);
  M nans = {}, neg = {}, zeros = {};
  V lo, hi;
  for (std::size_t j = 0; j < L; ++j) {
    lo[j] = INFINITY;
    hi[j] = -INFINITY;
  }
  const V zero = {};
  std::size_t i = 0;
  for (; i + L <= n; i += L) {
    V v;
    std::memcpy(&v, s + i, sizeof v);
    if constexpr (Copy) std::memcpy(dst + i, &v, sizeof v);
    nans -= v != v;
    neg -= v < zero;
    zeros -= v == zero;
    lo = v < lo ? v : lo;
    hi = v > hi ? v : hi;
  }
  RunFacts f;
  for (std::size_t j = 0; j < L; ++j) {
    f.nans += static_cast<std::size_t>(nans[j]);
    f.neg += static_cast<std::size_t>(neg[j]);
    f.zeros += static_cast<std::size_t>(zeros[j]);
    f.lo = lo[j] < f.lo ? lo[j] : f.lo;
    f.hi = hi[j] > f.hi ? hi[j] : f.hi;
  }
  for (; i < n; ++i) {
    const double v = s[i];
    if constexpr (Copy) dst[i] = v;
    f.nans += v != v;
    f.neg += v < 0.0;
    f.zeros += v == 0.0;
    f.lo = v < f.lo ? v : f.lo;
    f.hi = v > f.hi ? v : f.hi;
  }
  return f;
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"
RunFacts run_facts_base(const double* s, double* dst, std::size_t n) {
  return dst ? run_facts_impl<v2d, v2l, true>(s, dst, n) : run_facts_impl<v2d, v2l, false>(s, nullptr, n);
}
TV_TARGET_AVX2 RunFacts run_facts_avx2(const double* s, double* dst, std::size_t n) {
  return dst ? run_facts_impl<v4d, v4l, true>(s, dst, n) : run_facts_impl<v4d, v4l, false>(s, nullptr, n);
}
#pragma GCC diagnostic pop

// The facts of s[0..n); with dst, s is also copied there.
RunFacts run_facts(const double* s, std::size_t n, double* dst = nullptr) {
  return cpu::pick(run_facts_base, run_facts_avx2, run_facts_avx2)(s, dst, n);
}

// Below this length selection hands over to nth_element.
constexpr std::size_t kSelectBelow = 64;
constexpr unsigned kMaxDigitBits = 11;

void bucket_counts(const double* __restrict s, std::size_t n, unsigned shift, unsigned bits,
                   std::uint32_t* __restrict cnt) {
  const unsigned down = 64 - bits;
  for (std::size_t i = 0; i < n; ++i) ++cnt[(total_order_key(s[i]) << shift) >> down];
}

// Moves the elements whose digit lies in [b0, b1] to the front of s; gives
// their number.
std::size_t keep_buckets(double* s, std::size_t n, unsigned shift, unsigned bits, std::size_t b0, std::size_t b1) {
  const unsigned down = 64 - bits;
  std::size_t m = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const double v = s[i];
    const std::size_t d = (total_order_key(v) << shift) >> down;
    s[m] = v;
    m += (d - b0) <= (b1 - b0);
  }
  return m;
}

// The values at sorted positions k and, when `two`, k + 1 of s[0..n)
// (numbers only, n > k + two; s is scratch). lo and hi bound the values
// (a zero bound standing for both zeros). A zero result may carry either
// sign: the caller settles zeros.
//
// The keys of the numbers share a prefix of bits; the next digit below it
// sorts the numbers into buckets, and only the buckets holding the wanted
// positions are kept and searched again, until few numbers remain.
void select_sorted(double* s, std::size_t n, std::size_t k, bool two, double lo, double hi, double* out,
                   Meter& meter) {
  std::uint32_t cnt[std::size_t(1) << kMaxDigitBits];
  for (int round = 0; n >= kSelectBelow && round < 16; ++round) {
    const std::uint64_t kmin = lo == 0.0 ? total_order_key(-0.0) : total_order_key(lo);
    const std::uint64_t kmax = hi == 0.0 ? total_order_key(0.0) : total_order_key(hi);
    if (kmin == kmax) {
      out[0] = out[1] = s[0];
      return;
    }
    const unsigned shift = static_cast<unsigned>(__builtin_clzll(kmin ^ kmax));
    // about four numbers per bucket, at most 2^11 buckets
    const unsigned bits = std::min<unsigned>(kMaxDigitBits, static_cast<unsigned>(std::bit_width(n)) - 2);
    std::fill(cnt, cnt + (std::size_t(1) << bits), 0u);
    bucket_counts(s, n, shift, bits, cnt);
    meter.step(n);
    std::size_t before = 0, b = 0;
    while (before + cnt[b] <= k) before += cnt[b++];
    std::size_t b1 = b;
    if (two && k + 1 - before >= cnt[b]) {
      ++b1;
      while (cnt[b1] == 0) ++b1;
    }
    const std::size_t m = keep_buckets(s, n, shift, bits, b, b1);
    meter.step(n);
    if (m == n) break;  // no narrowing: leave it to nth_element
    n = m;
    k -= before;
    if (n >= kSelectBelow) {
      const RunFacts f = run_facts(s, n);
      lo = f.lo;
      hi = f.hi;
    }
  }
  std::nth_element(s, s + k, s + n);
  out[0] = s[k];
  if (two) {
    // the next sorted value: the least of those after position k
    double m[4] = {INFINITY, INFINITY, INFINITY, INFINITY};
    std::size_t i = k + 1;
    for (; i + 4 <= n; i += 4)
      for (std::size_t j = 0; j < 4; ++j) m[j] = s[i + j] < m[j] ? s[i + j] : m[j];
    for (; i < n; ++i) m[0] = s[i] < m[0] ? s[i] : m[0];
    out[1] = std::min(std::min(m[0], m[1]), std::min(m[2], m[3]));
  }
}

// The statistic of s[0..n) (n >= 1), s holding the data in input order; s is
// used as scratch and left permuted.
// `facts`, when given, are those of s[0..n).
double order_statistic(const OrderStat& st, double* s, std::size_t n, Meter& meter, const RunFacts* facts = nullptr) {
  const Needed need = needed_positions(st, n);
  if (n < kSortBelow) {
    std::stable_sort(s, s + n, nan_last_less);
    if (std::isnan(s[n - 1])) return s[n - 1];
    return combine(st, need, s[need.k], need.two ? s[need.k + 1] : 0.0);
  }

  const RunFacts f = facts ? *facts : run_facts(s, n);
  meter.step(n);
  if (f.nans) {
    // the stable sort's last element: the last NaN in input order
    std::size_t i = n;
    while (!std::isnan(s[--i])) {
    }
    return s[i];
  }

  // Sorted positions [neg, neg + zeros) hold the zeros in input order: a
  // wanted position there is the (position - neg)-th zero of the input.
  double v[2] = {0.0, 0.0};
  bool known[2] = {false, false};
  const std::size_t cnt = need.two ? 2 : 1;
  {
    std::size_t want[2], nwant = 0;
    for (std::size_t i = 0; i < cnt; ++i) {
      const std::size_t k = need.k + i;
      if (k >= f.neg && k < f.neg + f.zeros) want[nwant++] = i;
    }
    std::size_t seen = 0, w = 0;
    for (std::size_t i = 0; i < n && w < nwant; ++i) {
      if (s[i] != 0.0) continue;
      while (w < nwant && need.k + want[w] - f.neg == seen) {
        v[want[w]] = s[i];
        known[want[w]] = true;
        ++w;
      }
      ++seen;
    }
    if (nwant) meter.step(n);
  }
  double sel[2];
  if (!known[0] && need.two && !known[1]) {
    select_sorted(s, n, need.k, true, f.lo, f.hi, sel, meter);
    v[0] = sel[0];
    v[1] = sel[1];
  } else if (!known[0]) {
    select_sorted(s, n, need.k, false, f.lo, f.hi, sel, meter);
    v[0] = sel[0];
  } else if (need.two && !known[1]) {
    select_sorted(s, n, need.k + 1, false, f.lo, f.hi, sel, meter);
    v[1] = sel[0];
  }
  return combine(st, need, v[0], v[1]);
}

// Lane buffers for the axis form: up to kBlock lanes gathered together so
// that strided lanes are read a cache line at a time.
constexpr std::size_t kBlock = 16;

// One statistic per lane of a 2-D array along `axis`, in lane order.
Buffer lane_statistics(const OrderStat& st, const NdArray& x, std::size_t axis, const char* empty_text,
                       Interrupt& interrupt) {
  const std::size_t R = x.shape[0], C = x.shape[1];
  const std::size_t lanes = axis == 0 ? C : R;
  const std::size_t len = axis == 0 ? R : C;
  if (lanes == 0) return Buffer();
  if (len == 0) value_error(empty_text);
  Buffer out = Buffer::uninit(lanes);  // lanes * len elements exist
  const std::ptrdiff_t along = axis == 0 ? x.strides[0] : x.strides[1];
  const std::ptrdiff_t across = axis == 0 ? x.strides[1] : x.strides[0];
  const double* base = x.first();
  const std::size_t block = along == 1 ? 1 : std::min(kBlock, lanes);
  const std::size_t per_block = alloc_mul(block, len);
  const std::size_t blocks = (lanes + block - 1) / block;
  // blocks of lanes on the pool above the grain, each lane's statistic its own
  parallel_lanes(blocks, per_block, [&](std::size_t first, std::size_t end) {
    Meter meter(interrupt);
    Buffer scratch = Buffer::uninit(per_block);
    double* buf = scratch.data();
    for (std::size_t l0 = first * block; l0 < std::min(lanes, end * block); l0 += block) {
      const std::size_t nb = std::min(block, lanes - l0);
      const double* p = base + static_cast<std::ptrdiff_t>(l0) * across;
      if (along == 1) {
        copy_run(buf, p, len);
      } else {
        for (std::size_t j = 0; j < len; ++j) {
          const double* row = p + static_cast<std::ptrdiff_t>(j) * along;
          for (std::size_t b = 0; b < nb; ++b) buf[b * len + j] = row[static_cast<std::ptrdiff_t>(b) * across];
        }
      }
      meter.step(nb * len);  // the gather
      for (std::size_t b = 0; b < nb; ++b) out[l0 + b] = order_statistic(st, buf + b * len, len, meter);
    }
  });
  return out;
}

// The shared body of median and percentile.
NdArray order_body(const OrderStat& st, const NdArray& x, bool has_axis, std::int64_t axis, bool keepdims,
                   const char* axis_text, const char* empty_text, Interrupt& interrupt) {
  if (!has_axis) {
    const std::size_t n = x.size();
    if (n == 0) value_error(empty_text);
    if (n >= kSortBelow && x.is_row_major()) {
      // copy and first pass in one
      Buffer s = Buffer::uninit(n);
      const RunFacts f = run_facts(x.first(), n, s.data());
      Meter meter(interrupt);
      return NdArray::scalar(order_statistic(st, s.data(), n, meter, &f));
    }
    Buffer s = strided::row_major_copy(x);
    Meter meter(interrupt);
    return NdArray::scalar(order_statistic(st, s.data(), n, meter));
  }
  if (x.ndim() != 2) value_error(axis_text);
  const std::size_t k = normalize_axis(axis, 2);
  Buffer vals = lane_statistics(st, x, k, empty_text, interrupt);
  Shape shape;
  if (keepdims) {
    if (k == 0)
      shape = Shape{1, x.shape[1]};
    else
      shape = Shape{x.shape[0], 1};
  } else {
    shape = Shape{vals.size()};
  }
  return NdArray::from_shape_vec(std::move(shape), std::move(vals));
}

}  // namespace

NdArray median(const NdArray& x, std::optional<std::int64_t> axis, Interrupt& interrupt) {
  const OrderStat st{true, 0.0};
  return order_body(st, x, axis.has_value(), axis.value_or(0), false, "median with an axis requires a 2-D array",
                    "Cannot compute median of empty array", interrupt);
}

NdArray percentile(const NdArray& x, double q, std::optional<std::int64_t> axis, bool keepdims, Interrupt& interrupt) {
  if (!(q >= 0.0 && q <= 100.0)) value_error("Percentile must be between 0 and 100");
  const OrderStat st{false, q / 100.0};
  return order_body(st, x, axis.has_value(), axis.value_or(0), keepdims, "percentile with an axis requires a 2-D array",
                    "Cannot compute percentile of empty array", interrupt);
}

}  // namespace trevask::statistics
