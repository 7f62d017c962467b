// Layout kit of the shape and indexing code: new shapes over an unchanged
// buffer, broadcast views, axis arguments and the shared "axis {} out of
// bounds" text. Checked products and counts are core's (core/numeric.hpp).
//
// The strided walks, copies and row-major helpers themselves are core's
// (core/strided.hpp). Nothing here touches the interpreter.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "core/ndarray.hpp"
#include "core/strided.hpp"

namespace trevask::shape {

// ValueError "axis {} out of bounds", printing the caller's value.
[[noreturn]] void axis_out_of_bounds(long long axis);

// The axis a signed axis argument names among nd (negative counts from the
// end, once), else "axis {} out of bounds" with the caller's value.
inline std::size_t axis_index(std::int64_t axis, std::size_t nd) {
  std::size_t k;
  if (!resolve_axis(axis, nd, &k)) axis_out_of_bounds(axis);
  return k;
}

// Product of lengths[from..to).
inline std::size_t product(std::span<const std::size_t> lengths, std::size_t from, std::size_t to) {
  std::size_t p = 1;
  for (std::size_t i = from; i < to; ++i) p *= lengths[i];
  return p;
}

// Shape, strides, first position and buffer unchanged (one block copy).
inline NdArray storage_copy(const NdArray& a) { return a.clone(); }

// Gives `a` new lengths over its unchanged buffer: a different exact element
// count -> ShapeError/IncompatibleShape; a layout that is not row-major ->
// ShapeError/IncompatibleLayout; else row-major strides, no element moved.
NdArray into_shape(NdArray&& a, Shape lengths);
// The same on a copy of `src`, checked before anything is copied.
NdArray into_shape(const NdArray& src, Shape lengths);

// Strides that present `src` with the given lengths: trailing axes matched,
// stride 0 for repeated axes and for new leading axes. False when the lengths
// cannot be reached (fewer axes, or a pair of unequal lengths where the
// source's is not 1); each caller raises its own message.
bool broadcast_view(std::span<const std::size_t> src_shape, std::span<const std::ptrdiff_t> src_strides,
                    std::span<const std::size_t> lengths, Strides& out);

// Sets every element of a view to v.
void fill_view(double* first, std::span<const std::size_t> shape, std::span<const std::ptrdiff_t> strides, double v);

// Shapes of messages: "[2, 3]".
inline std::string text(std::span<const std::size_t> shape) { return shape_text(shape); }

}  // namespace trevask::shape
