// One-array functions: the library-function maps (pool), the tests and the
// sequential maps (isnan ... sinc), round / __round__, heaviside and clip.
#include <bit>
#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>

#include "py/python.hpp"
#include "py/entry_points.hpp"
#include "elementwise/elementwise.hpp"
#include "elementwise/entry.hpp"
#include "elementwise/kernels.hpp"

namespace trevask {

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

// The map entry point of the one-parameter functions: `x` checked and
// borrowed, mapped, wrapped, released.
template <bool Parallel, class Kern>
PyObject* unary_entry(const Params& P, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, Kern k,
                      std::size_t grain) {
  return boundary([&] {
    if (nargs == 1 && !kwnames) {
      ReadBorrow held[1];
      if (ew::quick_borrow(args, held)) {
        const NdArray& x = array_object(args[0])->value;
        if constexpr (Parallel)
          return wrap(parallel_unary_map(x, k, grain));
        else
          return wrap(sequential_unary_map(x, k));
      }
    }
    Args a(P, args, nargs, kwnames);
    const NdArray& x = a.array(0);
    if constexpr (Parallel)
      return wrap(parallel_unary_map(x, k, grain));
    else
      return wrap(sequential_unary_map(x, k));
  });
}

}  // namespace

#define TV_MAP(id, name, grain, expr)                                                                   \
  PyObject* id(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {      \
    static constexpr Params P{name, {"x"}, 1};                                                     \
    return unary_entry<true>(P, args, nargs, kwnames, [](double v) noexcept { return expr; }, grain); \
  }
#define TV_LIB(id, name, fn) TV_MAP(id, name, ew::kLibmGrain, std::fn(v))
#define TV_CHEAP(id, name, expr)                                                                        \
  PyObject* id(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {      \
    static constexpr Params P{name, {"x"}, 1};                                                     \
    return unary_entry<true>(P, args, nargs, kwnames, k::wide([](double v) noexcept { return expr; }), \
                             ew::kCheapGrain);                                                      \
  }
#define TV_KMAP(id, name, grain, kern)                                                                \
  PyObject* id(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {      \
    static constexpr Params P{name, {"x"}, 1};                                                     \
    return unary_entry<true>(P, args, nargs, kwnames, kern{}, grain);                               \
  }

TV_LIB(fn_sin, "sin", sin)
TV_LIB(fn_cos, "cos", cos)
TV_LIB(fn_tan, "tan", tan)
TV_LIB(fn_asin, "asin", asin)
TV_LIB(fn_acos, "acos", acos)
TV_LIB(fn_atan, "atan", atan)
TV_LIB(fn_sinh, "sinh", sinh)
TV_LIB(fn_cosh, "cosh", cosh)
TV_LIB(fn_tanh, "tanh", tanh)
TV_LIB(fn_exp, "exp", exp)
TV_LIB(fn_expm1, "expm1", expm1)
TV_LIB(fn_log, "log", log)
TV_LIB(fn_log10, "log10", log10)
TV_LIB(fn_log2, "log2", log2)
TV_LIB(fn_log1p, "log1p", log1p)
TV_LIB(fn_cbrt, "cbrt", cbrt)
TV_MAP(fn_asinh, "asinh", ew::kLibmGrain, asinh_kernel(v))
TV_MAP(fn_acosh, "acosh", ew::kLibmGrain, acosh_kernel(v))
TV_MAP(fn_atanh, "atanh", ew::kLibmGrain, atanh_kernel(v))
TV_MAP(fn_sqrt, "sqrt", ew::kCheapGrain, std::sqrt(v))
TV_CHEAP(fn_abs, "abs", std::fabs(v))
TV_CHEAP(fn_square, "square", v * v)
TV_CHEAP(fn_reciprocal, "reciprocal", 1.0 / v)
TV_CHEAP(fn_sign, "sign", sign_kernel(v))
TV_KMAP(fn_floor, "floor", ew::kCheapGrain, k::Floor)
TV_KMAP(fn_ceil, "ceil", ew::kCheapGrain, k::Ceil)
TV_KMAP(fn_trunc, "trunc", ew::kCheapGrain, k::Trunc)
TV_KMAP(fn_fix, "fix", ew::kCheapGrain, k::Trunc)
TV_CHEAP(fn_deg2rad, "deg2rad", v * 0.017453292519943295)
TV_CHEAP(fn_rad2deg, "rad2deg", v * 57.29577951308232)

#undef TV_KMAP
#undef TV_CHEAP
#undef TV_LIB
#undef TV_MAP

// ---------------------------------------------------------------------------
// Sequential maps

#define TV_SEQ(id, name, expr)                                                                          \
  PyObject* id(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {      \
    static constexpr Params P{name, {"x"}, 1};                                                     \
    return unary_entry<false>(P, args, nargs, kwnames, k::wide([](double v) noexcept { return expr; }), 0); \
  }

TV_SEQ(fn_isnan, "isnan", k::truth(v != v))
TV_SEQ(fn_isinf, "isinf", k::truth(std::fabs(v) == HUGE_VAL))
TV_SEQ(fn_isfinite, "isfinite", k::truth(std::fabs(v) < HUGE_VAL))
TV_SEQ(fn_invert, "invert", k::truth(v == 0.0))
PyObject* fn_bitwise_not(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Params P{"bitwise_not", {"x"}, 1};
  return unary_entry<false>(P, args, nargs, kwnames, k::BitNot{}, 0);
}
PyObject* fn_sinc(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Params P{"sinc", {"x"}, 1};
  return unary_entry<false>(
      P, args, nargs, kwnames,
      [](double v) noexcept { return v == 0.0 ? 1.0 : std::sin(v * 3.141592653589793) / (v * 3.141592653589793); }, 0);
}

#undef TV_SEQ

// ---------------------------------------------------------------------------
// round, __round__, heaviside

namespace {

// `ndigits`: None (round to integral) or an int32 (ints directly, other
// objects through __index__).
struct Digits {
  bool integral;
  std::int32_t n;
};

Digits to_digits(PyObject* o) {
  if (o == Py_None) return {true, 0};
  PyRef idx;
  if (!PyLong_Check(o)) {
    idx = PyRef::check(PyNumber_Index(o));
    o = idx.get();
  }
  const long v = PyLong_AsLong(o);
  if (v == -1 && PyErr_Occurred()) throw PyErrorSet{};
  if (v < INT32_MIN || v > INT32_MAX) overflow_error("out of range integral type conversion attempted");
  return {false, static_cast<std::int32_t>(v)};
}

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
    const double r = k::round_away(s) / p;
    return std::fabs(s) < HUGE_VAL ? r : v;
  }
  bool row(double* o, const double* a, std::size_t n) const noexcept { return ew::simd::round_scaled_row(o, a, n, p); }
};

NdArray round_array(const NdArray& x, Digits d) {
  if (d.integral) return sequential_unary_map(x, k::RoundAway{});
  const double p = power_of_ten(d.n);
  if (p == HUGE_VAL)  // ndigits >= 309: every float already has fewer digits
    return sequential_unary_map(x, [](double v) noexcept { return v; });
  if (p == 0.0)  // ndigits <= -309: finite values round to a zero of their sign
    return sequential_unary_map(x, [](double v) noexcept {
      return std::fabs(v) < HUGE_VAL ? std::copysign(0.0, v) : v;
    });
  return sequential_unary_map(x, RoundScaled{p});
}

}  // namespace

PyObject* fn_round(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Params P{"round", {"x", "ndigits"}, 2};
  return boundary([&] {
    Args a(P, args, nargs, kwnames);
    const NdArray& x = a.array(0);
    const Digits d = a.convert(1, to_digits);
    return wrap(round_array(x, d));
  });
}

PyObject* ndarray_round(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Params P{"__round__", {"ndigits"}, 1, "ndarray"};
  return boundary([&] {
    Args a(P, args, nargs, kwnames);
    ReadBorrow r = read_self(self);
    const Digits d = a.convert(0, to_digits);
    return wrap(round_array(array_object(self)->value, d));
  });
}

PyObject* fn_heaviside(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Params P{"heaviside", {"x", "h0"}, 2};
  return boundary([&] {
    Args a(P, args, nargs, kwnames);
    const NdArray& x = a.array(0);
    const double h0 = a.f64(1);
    return wrap(sequential_unary_map(x, k::wide([h0](double v) noexcept { return v > 0.0 ? 1.0 : (v < 0.0 ? 0.0 : h0); })));
  });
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
  return sequential_unary_map(x, k::wide([lo, hi](double v) noexcept {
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

// minNum(maxNum(x, a_min), a_max) for every element.
NdArray clip_array(const NdArray& x, double lo, double hi) {
  if (lo != lo) return clip_hi<Side::none>(x, lo, hi);
  if (std::signbit(lo)) return clip_hi<Side::loose>(x, lo, hi);
  return clip_hi<Side::strict>(x, lo, hi);
}

}  // namespace

PyObject* fn_clip(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Params P{"clip", {"a", "a_min", "a_max"}, 3};
  return boundary([&] {
    Args a(P, args, nargs, kwnames);
    const NdArray& x = a.array(0);
    const double lo = a.f64(1);
    const double hi = a.f64(2);
    return wrap(clip_array(x, lo, hi));
  });
}

PyObject* ndarray_clip(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Params P{"clip", {"a_min", "a_max"}, 2, "ndarray"};
  return boundary([&] {
    Args a(P, args, nargs, kwnames);
    ReadBorrow r = read_self(self);
    const double lo = a.f64(0);
    const double hi = a.f64(1);
    return wrap(clip_array(array_object(self)->value, lo, hi));
  });
}

}  // namespace trevask
