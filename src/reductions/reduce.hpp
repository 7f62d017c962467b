// Bodies of the reductions (reduce.cpp): sums, means, products, extremes and
// range, variance and standard deviation, positions of extremes, truth tests
// and counts, running sums and products. Plain C++ over NdArray; the entry
// points are in py/reductions.cpp.
//
// Every body reads its operand where it lies (no row-major copy), never
// touches the interpreter and may run with the lock released. An axis is
// given as the caller passed it (negative counts from the end once), no axis
// reducing the whole array.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "core/ndarray.hpp"

namespace trevask::reductions {

using Axis = std::optional<std::int64_t>;

// Totals and means: whole-array results are 0-d. The mean of an empty array
// is 0.0; a mean along an axis of length 0 is ValueError "Invalid axis".
NdArray sum(const NdArray& x, Axis axis);
NdArray mean(const NdArray& x, Axis axis);
// The product, from 1.0, in row-major order (along an axis: in lane order).
NdArray prod(const NdArray& x, Axis axis);

// Extremes: whole-array maxNum/minNum (NaN never enters, -0.0 below +0.0);
// along an axis the fold keeps the first of equal values. Empty: -inf / +inf.
NdArray max(const NdArray& x, Axis axis);
NdArray min(const NdArray& x, Axis axis);
NdArray ptp(const NdArray& x, Axis axis);

// Population variance and its square root ("Invalid axis" for an axis of
// length 0; 0.0 for an empty array).
NdArray var(const NdArray& x, Axis axis);
NdArray std_dev(const NdArray& x, Axis axis);

// Flat positions (row-major order of the logical shape) of the last largest
// or the first smallest element; ValueError "Empty array" for no elements.
std::size_t argmax_flat(const NdArray& x);
std::size_t argmin_flat(const NdArray& x);
// Per lane of an axis (0 <= axis < ndim, else "axis out of bounds"): the
// first strict extreme, NaN never taken; no axis: the flat position, 0-d.
NdArray argmax_axis(const NdArray& x, std::optional<std::int32_t> axis);
NdArray argmin_axis(const NdArray& x, std::optional<std::int32_t> axis);

// Truth tests and counts: an element is true when it is not 0.0 (NaN is).
bool all_nonzero(const NdArray& x);
bool any_nonzero(const NdArray& x);
std::uint64_t count_nonzero(const NdArray& x);

// Running sums (from +0.0) and products (from 1.0): no axis gives a 1-D
// array over the row-major order, an axis keeps the shape.
NdArray cumsum(const NdArray& x, Axis axis);
NdArray cumprod(const NdArray& x, Axis axis);

}  // namespace trevask::reductions
