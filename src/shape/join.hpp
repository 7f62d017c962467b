// Joining arrays along an axis (concatenate, stack, hstack, vstack,
// column_stack), tiling and ndarray.repeat, and the helpers the joining,
// tiling and splitting code shares. Plain C++ over NdArray; the entry points
// are in py/shape.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "shape/layout.hpp"

namespace trevask::shape {

// A read-only view of an array's elements: element (0, ..., 0) and its
// lengths and strides.
struct View {
  const double* first;
  Shape shape;
  Strides strides;
};

// Memory order of a join along axis k (see join.cpp).
Strides join_strides(std::span<const std::size_t> shape, std::size_t k);

// The pieces one after another along axis k, in the join's memory order.
// Errors: ShapeError OutOfBounds, IncompatibleShape, Overflow (in that order).
NdArray join_along_axis(std::span<const View> pieces, std::size_t k);

// The joins take the arrays of a list argument in order; an empty list is
// ValueError "Need at least one array".
NdArray concatenate(std::span<const NdArray* const> arrays, std::uint64_t axis);
NdArray stack(std::span<const NdArray* const> arrays, std::uint64_t axis);
NdArray hstack(std::span<const NdArray* const> arrays);
NdArray vstack(std::span<const NdArray* const> arrays);
NdArray column_stack(std::span<const NdArray* const> arrays);

// `a` repeated reps[i] times along axis i, missing leading axes added as 1s.
NdArray tile(const NdArray& a, std::span<const std::uint64_t> reps);

// Every element `repeats` times in a row: of the flattened array (no axis),
// or along the axis (negative counts from the end).
NdArray repeat(const NdArray& a, std::uint64_t repeats, std::optional<std::int64_t> axis);

}  // namespace trevask::shape
