// Element kernels: small pure function objects, inlined into the loops of
// elementwise.hpp. The cheap ones are branch-free so the loops vectorise
// (selects of 1.0/+0.0 on ordered compares; results identical to the scalar
// form). C library functions are called once per element.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>

#include "core/ordered.hpp"
#include "elementwise/elementwise.hpp"
#include "elementwise/simd.hpp"

namespace trevask::elementwise {

inline double truth(bool c) noexcept { return c ? 1.0 : 0.0; }

// Round to the nearest integral value, halves away from zero (IEEE
// roundToIntegralTiesToAway); NaN and infinities unchanged, zeros keep their
// sign. (rint/nearbyint round halves to even.)
inline double round_away(double v) noexcept { return std::round(v); }

// The roundings, with a vector form for unit-stride runs where the
// processor has one (same bits).
template <elementwise::simd::Rounding M, double (*F)(double)>
struct Rounding {
  double operator()(double v) const noexcept { return F(v); }
  bool row(double* o, const double* a, std::size_t n) const noexcept { return elementwise::simd::round_row(M, o, a, n); }
};
inline double floor_of(double v) noexcept { return std::floor(v); }
inline double ceil_of(double v) noexcept { return std::ceil(v); }
inline double trunc_of(double v) noexcept { return std::trunc(v); }
using Floor = Rounding<elementwise::simd::Rounding::floor, floor_of>;
using Ceil = Rounding<elementwise::simd::Rounding::ceil, ceil_of>;
using Trunc = Rounding<elementwise::simd::Rounding::trunc, trunc_of>;
using RoundAway = Rounding<elementwise::simd::Rounding::away, round_away>;

// Kernels marked `wide` (plain IEEE arithmetic, compares and selects) also
// run through the AVX2 copy of the unit-stride loops (elementwise.hpp).
struct Wide {
  static constexpr bool wide = true;
};
template <class F>
struct WideFn : F {
  static constexpr bool wide = true;
};
template <class F>
WideFn<F> wide(F f) noexcept {
  return WideFn<F>{f};
}

// Kernels marked `lanes` run through vector loops of their own
// (elementwise.hpp): `op<L>(a, b)` for a double and for the vectors of level
// L, compiled for that level; the call operator is the baseline's element form.
struct Lanes {
  static constexpr bool lanes = true;
};

// ---- two operands: a from the first argument, b from the second
// Of two NaN operands, a's passes on, on every path and at every level: the
// sum and the product are written in a fixed operand order (core/ordered.hpp;
// the compiler may swap the operands of the plain operators); a difference
// and a quotient pass on their first operand's anyway.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"
struct Add : Lanes {
  template <cpu::Level L, class T>
  static TV_VECTOR_INLINE T op(T a, T b) noexcept { return acc_add<L>(a, b); }
  double operator()(double a, double b) const noexcept { return acc_add<cpu::Level::baseline>(a, b); }
};
struct Mul : Lanes {
  template <cpu::Level L, class T>
  static TV_VECTOR_INLINE T op(T a, T b) noexcept { return acc_mul<L>(a, b); }
  double operator()(double a, double b) const noexcept { return acc_mul<cpu::Level::baseline>(a, b); }
};
#pragma GCC diagnostic pop
struct Sub : Wide { double operator()(double a, double b) const noexcept { return a - b; } };
struct Div : Wide { double operator()(double a, double b) const noexcept { return a / b; } };
struct Pow { double operator()(double a, double b) const noexcept { return std::pow(a, b); } };
struct Fmod { double operator()(double a, double b) const noexcept { return std::fmod(a, b); } };
struct Atan2 { double operator()(double a, double b) const noexcept { return std::atan2(a, b); } };
struct Hypot { double operator()(double a, double b) const noexcept { return std::hypot(a, b); } };
// Runs of steps 0 and 1 take the vector selects of simd.hpp (same bits);
// runs shorter than the widest vector (8 lanes), which the vector loops would
// take element by element anyway, the element loop, without the dispatch.
inline constexpr std::size_t kShortExtremeRun = 8;
struct Max {
  double operator()(double a, double b) const noexcept { return max_num(a, b); }
  bool row(double* o, const double* a, const double* b, std::size_t n, std::ptrdiff_t sa,
           std::ptrdiff_t sb) const noexcept {
    return n >= kShortExtremeRun && elementwise::simd::extreme_row(elementwise::simd::Extreme::max, o, a, b, n, sa, sb);
  }
};
struct Min {
  double operator()(double a, double b) const noexcept { return min_num(a, b); }
  bool row(double* o, const double* a, const double* b, std::size_t n, std::ptrdiff_t sa,
           std::ptrdiff_t sb) const noexcept {
    return n >= kShortExtremeRun && elementwise::simd::extreme_row(elementwise::simd::Extreme::min, o, a, b, n, sa, sb);
  }
};

struct Gt : Wide { double operator()(double a, double b) const noexcept { return truth(a > b); } };
struct Lt : Wide { double operator()(double a, double b) const noexcept { return truth(a < b); } };
struct Ge : Wide { double operator()(double a, double b) const noexcept { return truth(a >= b); } };
struct Le : Wide { double operator()(double a, double b) const noexcept { return truth(a <= b); } };
// NaN (and the NaN difference of equal infinities) gives 0.0 from both.
struct Eq : Wide { double operator()(double a, double b) const noexcept { return truth(std::fabs(a - b) < equality_tolerance); } };
struct Ne : Wide { double operator()(double a, double b) const noexcept { return truth(std::fabs(a - b) >= equality_tolerance); } };

// Truth of an element: v != 0.0 (NaN true, ±0.0 false).
struct LogicalAnd : Wide { double operator()(double a, double b) const noexcept { return truth((a != 0.0) & (b != 0.0)); } };
struct LogicalOr : Wide { double operator()(double a, double b) const noexcept { return truth((a != 0.0) | (b != 0.0)); } };
struct LogicalXor : Wide { double operator()(double a, double b) const noexcept { return truth((a != 0.0) != (b != 0.0)); } };

// Integer results back to the nearest double (ties to even); 0 gives +0.0.
inline double from_i64(std::int64_t v) noexcept { return static_cast<double>(v); }
template <elementwise::simd::BitOp Op>
struct BitKernel {
  bool row(double* o, const double* a, const double* b, std::size_t n, std::ptrdiff_t sa,
           std::ptrdiff_t sb) const noexcept {
    return elementwise::simd::bit_row(Op, o, a, b, n, sa, sb);
  }
};
struct BitAnd : BitKernel<elementwise::simd::BitOp::and_> {
  double operator()(double a, double b) const noexcept { return from_i64(saturate_i64(a) & saturate_i64(b)); }
};
struct BitOr : BitKernel<elementwise::simd::BitOp::or_> {
  double operator()(double a, double b) const noexcept { return from_i64(saturate_i64(a) | saturate_i64(b)); }
};
struct BitXor : BitKernel<elementwise::simd::BitOp::xor_> {
  double operator()(double a, double b) const noexcept { return from_i64(saturate_i64(a) ^ saturate_i64(b)); }
};
// Shift counts are taken modulo 64; the left shift works in uint64 (no
// overflow) and is read back as signed; the right shift is arithmetic.
struct Shl : BitKernel<elementwise::simd::BitOp::shl> {
  double operator()(double a, double b) const noexcept {
    const std::uint64_t u = static_cast<std::uint64_t>(saturate_i64(a)) << (saturate_i64(b) & 63);
    return from_i64(static_cast<std::int64_t>(u));
  }
};
struct Shr : BitKernel<elementwise::simd::BitOp::shr> {
  double operator()(double a, double b) const noexcept {
    return from_i64(saturate_i64(a) >> (saturate_i64(b) & 63));
  }
};
struct BitNot {
  double operator()(double v) const noexcept { return from_i64(~saturate_i64(v)); }
  bool row(double* o, const double* a, std::size_t n) const noexcept { return elementwise::simd::bit_not_row(o, a, n); }
};

// |p - q| <= atol + rtol * |q|, each step rounded on its own.
struct IsClose : Wide {
  double rtol, atol;
  double operator()(double p, double q) const noexcept {
    const double d = std::fabs(p - q);
    const double t = atol + rtol * std::fabs(q);
    return truth(d <= t);
  }
};

}  // namespace trevask::elementwise
