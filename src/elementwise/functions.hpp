// The element-wise functions and the array operators' arithmetic: plain C++
// over NdArray, called by their entry points (src/py/elementwise.cpp,
// src/py/operators.cpp). Results are new arrays; operands are read in place.
//
// Every map runs on the worker pool above a grain (results never depend on
// the split). The library-function maps give row-major results; the others
// (tests, bitwise_not, sinc, round, heaviside, clip, the operators' number
// paths, unary minus and abs()) keep the layout of a source that fills one
// unbroken run of memory. Two-array functions pair their operands by
// broadcasting (ValueError "Incompatible shapes for broadcasting: ..." or
// "Broadcasting failed") into row-major results.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/ndarray.hpp"

namespace trevask::elementwise {

// ---- one array, row-major results
NdArray sin(const NdArray& x);
NdArray cos(const NdArray& x);
NdArray tan(const NdArray& x);
NdArray asin(const NdArray& x);
NdArray acos(const NdArray& x);
NdArray atan(const NdArray& x);
NdArray sinh(const NdArray& x);
NdArray cosh(const NdArray& x);
NdArray tanh(const NdArray& x);
NdArray asinh(const NdArray& x);
NdArray acosh(const NdArray& x);
NdArray atanh(const NdArray& x);
NdArray exp(const NdArray& x);
NdArray expm1(const NdArray& x);
NdArray log(const NdArray& x);
NdArray log10(const NdArray& x);
NdArray log2(const NdArray& x);
NdArray log1p(const NdArray& x);
NdArray cbrt(const NdArray& x);
NdArray sqrt(const NdArray& x);
NdArray abs(const NdArray& x);
NdArray square(const NdArray& x);
NdArray reciprocal(const NdArray& x);
NdArray sign(const NdArray& x);
NdArray floor(const NdArray& x);
NdArray ceil(const NdArray& x);
NdArray trunc(const NdArray& x);  // also `fix`
NdArray deg2rad(const NdArray& x);
NdArray rad2deg(const NdArray& x);

// ---- one array, a gap-free source's layout kept
NdArray isnan(const NdArray& x);
NdArray isinf(const NdArray& x);
NdArray isfinite(const NdArray& x);
NdArray invert(const NdArray& x);  // logical not
NdArray bitwise_not(const NdArray& x);
NdArray sinc(const NdArray& x);
// Halves away from zero, at 10^-ndigits; no ndigits: to an integral value.
NdArray round(const NdArray& x, std::optional<std::int32_t> ndigits);
// 1.0 above zero, 0.0 below, h0 elsewhere (±0.0, NaN).
NdArray heaviside(const NdArray& x, double h0);
// minNum(maxNum(x, lo), hi); a NaN bound sets no limit.
NdArray clip(const NdArray& x, double lo, double hi);

// ---- two arrays, broadcast
NdArray add(const NdArray& a, const NdArray& b);
NdArray subtract(const NdArray& a, const NdArray& b);
NdArray multiply(const NdArray& a, const NdArray& b);
NdArray divide(const NdArray& a, const NdArray& b);
NdArray power(const NdArray& a, const NdArray& b);
NdArray mod_(const NdArray& a, const NdArray& b);  // C fmod
NdArray arctan2(const NdArray& y, const NdArray& x);
NdArray hypot(const NdArray& a, const NdArray& b);
NdArray maximum(const NdArray& a, const NdArray& b);
NdArray minimum(const NdArray& a, const NdArray& b);
NdArray greater(const NdArray& a, const NdArray& b);
NdArray less(const NdArray& a, const NdArray& b);
NdArray greater_equal(const NdArray& a, const NdArray& b);
NdArray less_equal(const NdArray& a, const NdArray& b);
NdArray equal(const NdArray& a, const NdArray& b);
NdArray not_equal(const NdArray& a, const NdArray& b);
NdArray logical_and(const NdArray& a, const NdArray& b);
NdArray logical_or(const NdArray& a, const NdArray& b);
NdArray logical_xor(const NdArray& a, const NdArray& b);
NdArray bitwise_and(const NdArray& a, const NdArray& b);
NdArray bitwise_or(const NdArray& a, const NdArray& b);
NdArray bitwise_xor(const NdArray& a, const NdArray& b);
NdArray left_shift(const NdArray& a, const NdArray& b);
NdArray right_shift(const NdArray& a, const NdArray& b);
// |a - b| <= atol + rtol * |b|, each step rounded on its own.
NdArray isclose(const NdArray& a, const NdArray& b, double rtol, double atol);

// ---- whole-array tests: pairs taken in each array's row-major order
// Equal sizes and every pair equal or close (a NaN fails).
bool allclose(const NdArray& a, const NdArray& b, double rtol, double atol);
// Equal shapes and every pair equal.
bool array_equal(const NdArray& a, const NdArray& b);

// ---- conversions
// Each element truncated toward zero by the C library's trunc, in a row-major
// result, on the calling thread: the values of an integer element type.
NdArray truncated(const NdArray& x);

// ---- selection
// cond ? x : y, elements paired by row-major position (no broadcasting; x
// and y may be longer): the condition's shape.
NdArray where(const NdArray& cond, const NdArray& x, const NdArray& y);
// Per axis (one list for a 0-d condition), the positions of the non-zero
// elements (NaN is non-zero, ±0.0 zero) in row-major order, as floats.
std::vector<Buffer> where(const NdArray& cond);
// 1.0 where |imag[i]| > equality_tolerance, else 0.0: the imaginary parts
// become the result in place.
NdArray iscomplex_cpx(Buffer imag);

// ---- the array operators with a number: x OP s, or s OP x when `reflected`
// (arrays with arrays use the two-array functions above).
namespace op {
NdArray add(const NdArray& x, double s, bool reflected);
NdArray subtract(const NdArray& x, double s, bool reflected);
NdArray multiply(const NdArray& x, double s, bool reflected);
NdArray divide(const NdArray& x, double s, bool reflected);
NdArray power(const NdArray& x, double s);
NdArray less(const NdArray& x, double s);
NdArray less_equal(const NdArray& x, double s);
NdArray equal(const NdArray& x, double s);
NdArray not_equal(const NdArray& x, double s);
NdArray greater(const NdArray& x, double s);
NdArray greater_equal(const NdArray& x, double s);
// Unary minus and abs(): the sign bit flipped or cleared.
NdArray negative(const NdArray& x);
NdArray absolute(const NdArray& x);
}  // namespace op

}  // namespace trevask::elementwise
