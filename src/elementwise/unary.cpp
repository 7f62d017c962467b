// One-array functions: the library-function maps (row-major results), the
// tests and the other maps that keep a gap-free source's layout (isnan ...
// sinc), round, heaviside and clip. All run on the pool above their grain.
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "elementwise/elementwise.hpp"
#include "elementwise/functions.hpp"
#include "elementwise/kernels.hpp"

namespace trevask::elementwise {

namespace {

constexpr double kLn2 = 0.6931471805599453;

// asinh: a = |x|, r = 1 / a, log1p(a + a / (hypot(1, r) + r)) with x's sign.
// From |x| >= 2^1023 the sum overflows; there log(|x|) + ln 2 is used.
inline double asinh_kernel(double x) noexcept {
  const double a = std::fabs(x);
  const double r = 1.0 / a;
  double v = std::log1p(a + a / (std::hypot(1.0, r) + r));
  if (v == HUGE_VAL && a != HUGE_VAL) v = std::log(a) + kLn2;
  return std::copysign(v, x);
}

// acosh: x < 1 gives the positive quiet NaN, else log(x + sqrt(x - 1) * sqrt(x + 1));
// where the sum overflows for a finite x, log(x) + ln 2.
inline double acosh_kernel(double x) noexcept {
  if (x < 1.0) return std::numeric_limits<double>::quiet_NaN();
  double v = std::log(x + std::sqrt(x - 1.0) * std::sqrt(x + 1.0));
  if (v == HUGE_VAL && x != HUGE_VAL) v = std::log(x) + kLn2;
  return v;
}

inline double atanh_kernel(double x) noexcept { return 0.5 * std::log1p((x + x) / (1.0 - x)); }

inline double sign_kernel(double x) noexcept { return x > 0.0 ? 1.0 : (x < 0.0 ? -1.0 : 0.0); }

}  // namespace

// Maps into row-major results: a kernel and its pool grain.
#define TV_MAP(name, grain, expr) \
  NdArray name(const NdArray& x) { return row_major_unary_map(x, [](double v) noexcept { return expr; }, grain); }
#define TV_LIB(name) TV_MAP(name, kLibmSplit, std::name(v))
#define TV_CHEAP(name, expr)                                                                \
  NdArray name(const NdArray& x) {                                                         \
    return row_major_unary_map(x, wide([](double v) noexcept { return expr; }), kCheapSplit); \
  }
#define TV_KMAP(name, grain, kern) \
  NdArray name(const NdArray& x) { return row_major_unary_map(x, kern{}, grain); }

TV_LIB(sin)
TV_LIB(cos)
TV_LIB(tan)
TV_LIB(asin)
TV_LIB(acos)
TV_LIB(atan)
TV_LIB(sinh)
TV_LIB(cosh)
TV_LIB(tanh)
TV_LIB(exp)
TV_LIB(expm1)
TV_LIB(log)
TV_LIB(log10)
TV_LIB(log2)
TV_LIB(log1p)
TV_LIB(cbrt)
TV_MAP(asinh, kLibmSplit, asinh_kernel(v))
TV_MAP(acosh, kLibmSplit, acosh_kernel(v))
TV_MAP(atanh, kLibmSplit, atanh_kernel(v))
TV_MAP(sqrt, kCheapSplit, std::sqrt(v))
TV_CHEAP(abs, std::fabs(v))
TV_CHEAP(square, v * v)
TV_CHEAP(reciprocal, 1.0 / v)
TV_CHEAP(sign, sign_kernel(v))
TV_KMAP(floor, kCheapSplit, Floor)
TV_KMAP(ceil, kCheapSplit, Ceil)
TV_KMAP(trunc, kCheapSplit, Trunc)
TV_CHEAP(deg2rad, v * 0.017453292519943295)
TV_CHEAP(rad2deg, v * 57.29577951308232)

#undef TV_KMAP
#undef TV_CHEAP
#undef TV_LIB
#undef TV_MAP

// ---------------------------------------------------------------------------
// Maps that keep the layout of a gap-free source

#define TV_KEEP(name, expr) \
  NdArray name(const NdArray& x) { return layout_keeping_unary_map(x, wide([](double v) noexcept { return expr; })); }

TV_KEEP(isnan, truth(v != v))
TV_KEEP(isinf, truth(std::fabs(v) == HUGE_VAL))
TV_KEEP(isfinite, truth(std::fabs(v) < HUGE_VAL))
TV_KEEP(invert, truth(v == 0.0))

NdArray bitwise_not(const NdArray& x) { return layout_keeping_unary_map(x, BitNot{}); }

NdArray sinc(const NdArray& x) {
  return layout_keeping_unary_map(
      x, [](double v) noexcept { return v == 0.0 ? 1.0 : std::sin(v * 3.141592653589793) / (v * 3.141592653589793); },
      kLibmSplit);
}

#undef TV_KEEP

// ---------------------------------------------------------------------------
// round, heaviside

namespace {

// 10^n by binary exponentiation in float64 (n < 0: the reciprocal).
double power_of_ten(std::int32_t n) noexcept {
  std::uint32_t m = n < 0 ? 0u - static_cast<std::uint32_t>(n) : static_cast<std::uint32_t>(n);
  double a = 10.0;
  double r = (m & 1u) ? 10.0 : 1.0;
  for (;;) {
    m >>= 1;
    if (m == 0) break;
    a = a * a;
    if (m & 1u) r = r * a;
  }
  return n < 0 ? 1.0 / r : r;
}

// Rounding at a power of ten p: v * p beyond the finite range means v has
// no digits to drop there.
struct RoundScaled {
  double p;
  double operator()(double v) const noexcept {
    const double s = v * p;
    const double r = round_away(s) / p;
    return std::fabs(s) < HUGE_VAL ? r : v;
  }
  bool row(double* o, const double* a, std::size_t n) const noexcept { return simd::round_scaled_row(o, a, n, p); }
};

}  // namespace

NdArray round(const NdArray& x, std::optional<std::int32_t> ndigits) {
  if (!ndigits) return layout_keeping_unary_map(x, RoundAway{});
  const double p = power_of_ten(*ndigits);
  if (p == HUGE_VAL)  // ndigits >= 309: every float already has fewer digits
    return layout_keeping_unary_map(x, [](double v) noexcept { return v; });
  if (p == 0.0)  // ndigits <= -309: finite values round to a zero of their sign
    return layout_keeping_unary_map(x, [](double v) noexcept {
      return std::fabs(v) < HUGE_VAL ? std::copysign(0.0, v) : v;
    });
  return layout_keeping_unary_map(x, RoundScaled{p});
}

NdArray heaviside(const NdArray& x, double h0) {
  return layout_keeping_unary_map(x, wide([h0](double v) noexcept { return v > 0.0 ? 1.0 : (v < 0.0 ? 0.0 : h0); }));
}

// ---------------------------------------------------------------------------
// clip: minNum(maxNum(x, a_min), a_max)

namespace {

// With a bound that is not NaN, maxNum(v, lo) is one select: v > lo keeps v
// (v >= lo when lo is -0.0, so that +0.0 and -0.0 stay), anything else
// (NaN included) gives lo. minNum(m, hi) likewise with < (<= when hi is
// +0.0 or any other value without sign bit). A NaN bound sets no limit.
enum class Side { none, strict, loose };

template <Side L, Side H>
NdArray clip_with(const NdArray& x, double lo, double hi) {
  return layout_keeping_unary_map(x, wide([lo, hi](double v) noexcept {
    double m = v;
    if constexpr (L == Side::strict) m = v > lo ? v : lo;
    if constexpr (L == Side::loose) m = v >= lo ? v : lo;
    if constexpr (H == Side::strict) m = m < hi ? m : hi;
    if constexpr (H == Side::loose) m = m <= hi ? m : hi;
    return m;
  }));
}

template <Side L>
NdArray clip_hi(const NdArray& x, double lo, double hi) {
  if (hi != hi) return clip_with<L, Side::none>(x, lo, hi);
  if (std::signbit(hi)) return clip_with<L, Side::strict>(x, lo, hi);
  return clip_with<L, Side::loose>(x, lo, hi);
}

}  // namespace

NdArray clip(const NdArray& x, double lo, double hi) {
  if (lo != lo) return clip_hi<Side::none>(x, lo, hi);
  if (std::signbit(lo)) return clip_hi<Side::loose>(x, lo, hi);
  return clip_hi<Side::strict>(x, lo, hi);
}

}  // namespace trevask::elementwise
