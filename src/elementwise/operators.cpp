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

// x OP s (forward) or s OP x (reflected) for every element.
// Wide: the arithmetic and the comparisons, which run the AVX2 loop from
// that level on (the same IEEE operations, so the same bits); ** calls the
// C library.
template <class Op, bool Wide = false>
NdArray number_path(const NdArray& x, double s, bool reflected, pool::Split split = kCheapSplit) {
  if constexpr (Wide) {
    if (reflected) return layout_keeping_unary_map(x, wide([s](double v) noexcept { return Op{}(s, v); }), split);
    return layout_keeping_unary_map(x, wide([s](double v) noexcept { return Op{}(v, s); }), split);
  } else {
    if (reflected) return layout_keeping_unary_map(x, [s](double v) noexcept { return Op{}(s, v); }, split);
    return layout_keeping_unary_map(x, [s](double v) noexcept { return Op{}(v, s); }, split);
  }
}

}  // namespace

NdArray add(const NdArray& x, double s, bool reflected) { return number_path<Add, true>(x, s, reflected); }
NdArray subtract(const NdArray& x, double s, bool reflected) { return number_path<Sub, true>(x, s, reflected); }
NdArray multiply(const NdArray& x, double s, bool reflected) { return number_path<Mul, true>(x, s, reflected); }
NdArray divide(const NdArray& x, double s, bool reflected) { return number_path<Div, true>(x, s, reflected); }
NdArray power(const NdArray& x, double s) { return number_path<Pow>(x, s, false, kLibmSplit); }

NdArray less(const NdArray& x, double s) { return number_path<Lt, true>(x, s, false); }
NdArray less_equal(const NdArray& x, double s) { return number_path<Le, true>(x, s, false); }
NdArray equal(const NdArray& x, double s) { return number_path<Eq, true>(x, s, false); }
NdArray not_equal(const NdArray& x, double s) { return number_path<Ne, true>(x, s, false); }
NdArray greater(const NdArray& x, double s) { return number_path<Gt, true>(x, s, false); }
NdArray greater_equal(const NdArray& x, double s) { return number_path<Ge, true>(x, s, false); }

NdArray negative(const NdArray& x) { return layout_keeping_unary_map(x, [](double v) noexcept { return -v; }); }
NdArray absolute(const NdArray& x) { return layout_keeping_unary_map(x, [](double v) noexcept { return std::fabs(v); }); }

}  // namespace trevask::elementwise::op
