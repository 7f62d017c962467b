// Bodies of the shape functions other than the joins (shape/join.hpp): new
// shapes for the same elements, permutations, flips, rolls, broadcasting,
// splits, resizes, insertion, deletion, diagonals. Plain C++ over NdArray;
// the entry points are in py/shape.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "core/ndarray.hpp"

namespace trevask::shape {

// ---------------------------------------------------------------------------
// New shapes (reshape.cpp)

// `a` with the requested lengths (at most one -1, found from the size).
NdArray reshape(const NdArray& a, std::span<const std::int64_t> request);
// A row-major 1-D copy of every element, for any layout.
NdArray flatten(const NdArray& a);
// flatten, or the elements in column-major order (first axis fastest) when
// `column_major` and `a` has two or more axes.
NdArray flatten_full(const NdArray& a, bool column_major);
// `a` keeping only its axes of length 2 or more, over the same elements
// (ShapeError/IncompatibleShape when an empty axis is dropped).
NdArray squeeze(const NdArray& a);
// `a` with a new axis of length 1 at `axis`, one of ndim + 1 places.
NdArray expand_dims(const NdArray& a, std::int64_t axis);

// ---------------------------------------------------------------------------
// Permutations, flips, rolls, broadcasting (permute.cpp)

NdArray swapaxes(const NdArray& a, std::uint64_t axis1, std::uint64_t axis2);
// The plane of axes 0 and 1 turned k & 3 quarter turns counter-clockwise.
NdArray rot90(const NdArray& a, std::int64_t k);
// Reversed along every axis (no axis), or along one.
NdArray flip(const NdArray& a, std::optional<std::int64_t> axis);
// Elements moved `shift` places along the axis (axis 0 when none), cyclically.
NdArray roll(const NdArray& a, std::int64_t shift, std::optional<std::int64_t> axis);
// A row-major array of `a` broadcast to `lengths`.
NdArray broadcast_to(const NdArray& a, std::span<const std::size_t> lengths);

// ---------------------------------------------------------------------------
// Copies cut, cycled or edited (reshape_copies.cpp)

// What split_zq's positions come from: a number of sections, a list of
// split positions, or neither (one piece).
struct Cuts {
  enum { None, Sections, Indices } kind = None;
  std::uint64_t sections = 0;
  std::vector<std::int64_t> indices;
};

// The pieces of `a` cut along axis k (a resolved axis): their number handed
// to `start` before any is made, then the pieces to `emit` one by one in order.
void split(const NdArray& a, std::size_t k, const Cuts& cuts, const std::function<void(std::size_t)>& start,
           const std::function<void(NdArray&&)>& emit);
// A row-major array of the given lengths cycling through `a`'s elements in
// row-major order (resize_zq, ndarray.resize).
NdArray resize(const NdArray& a, Shape lengths);
// insert_zq: `values` inserted before the given positions, of the flattened
// array (no axis) or along the axis.
NdArray insert(const NdArray& a, std::span<const std::int64_t> indices, std::span<const double> values,
               std::optional<std::int64_t> axis);
// delete_zq: the given positions removed, of the flattened array (no axis) or
// along the axis.
NdArray erase(const NdArray& a, std::span<const std::int64_t> indices, std::optional<std::int64_t> axis);

// ndarray.diagonal and ndarray.trace.
NdArray diagonal(const NdArray& a, std::int64_t offset, std::uint64_t axis1, std::uint64_t axis2);
double trace(const NdArray& a, std::int64_t offset, std::uint64_t axis1, std::uint64_t axis2);

}  // namespace trevask::shape
