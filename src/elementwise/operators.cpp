// The array operators' arithmetic with a number (the number path of + - * /
// ** and the six comparisons), unary minus and abs(): maps that keep a
// gap-free source's layout, on the pool above their grain (** calls the C
// library per element: its grain is the library calls'). An operator between
// two arrays is the two-array function of the same kernel (binary.cpp).
#include <cmath>

#include "elementwise/elementwise.hpp"
#include "elementwise/functions.hpp"
#include "elementwise/kernels.hpp"

namespace trevask::elementwise::op {

namespace {

// x OP s, or s OP x (Reflected), for every element: a one-operand kernel
// with Op's marks (`wide`: subtract, divide and the comparisons, which run the
// AVX2 loop from that level on; ** calls the C library). The sum and the
// product (lane kernels) take their vector loops with s as an operand of step
// 0 for unit-stride runs. The operands keep their places, so of two NaNs the
// left one's passes on, as between two arrays.
template <class Op, bool Reflected>
struct WithNumber : Op {
  double s;
  double operator()(double v) const noexcept { return Reflected ? Op::operator()(s, v) : Op::operator()(v, s); }
  bool row(double* o, const double* a, std::size_t n) const noexcept
    requires LaneKernel<Op>
  {
    if constexpr (Reflected)
      binary_lanes_run<Op>(o, &s, a, n, 0, 1);
    else
      binary_lanes_run<Op>(o, a, &s, n, 1, 0);
    return true;
  }
};

template <class Op>
NdArray number_path(const NdArray& x, double s, bool reflected, pool::Split split = kCheapSplit) {
  if (reflected) return layout_keeping_unary_map(x, WithNumber<Op, true>{{}, s}, split);
  return layout_keeping_unary_map(x, WithNumber<Op, false>{{}, s}, split);
}

}  // namespace

NdArray add(const NdArray& x, double s, bool reflected) { return number_path<Add>(x, s, reflected); }
NdArray subtract(const NdArray& x, double s, bool reflected) { return number_path<Sub>(x, s, reflected); }
NdArray multiply(const NdArray& x, double s, bool reflected) { return number_path<Mul>(x, s, reflected); }
NdArray divide(const NdArray& x, double s, bool reflected) { return number_path<Div>(x, s, reflected); }
NdArray power(const NdArray& x, double s) { return number_path<Pow>(x, s, false, kLibmSplit); }

NdArray less(const NdArray& x, double s) { return number_path<Lt>(x, s, false); }
NdArray less_equal(const NdArray& x, double s) { return number_path<Le>(x, s, false); }
NdArray equal(const NdArray& x, double s) { return number_path<Eq>(x, s, false); }
NdArray not_equal(const NdArray& x, double s) { return number_path<Ne>(x, s, false); }
NdArray greater(const NdArray& x, double s) { return number_path<Gt>(x, s, false); }
NdArray greater_equal(const NdArray& x, double s) { return number_path<Ge>(x, s, false); }

NdArray negative(const NdArray& x) { return layout_keeping_unary_map(x, [](double v) noexcept { return -v; }); }
NdArray absolute(const NdArray& x) { return layout_keeping_unary_map(x, [](double v) noexcept { return std::fabs(v); }); }

}  // namespace trevask::elementwise::op
