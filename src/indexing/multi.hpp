// Tuple keys with one item per axis (getitem_multi, setitem_multi): the
// parsed key the entry points build (py/indexing.cpp) and the bodies that
// read and write with it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/ndarray.hpp"
#include "indexing/positions.hpp"

namespace trevask::indexing {

// One parsed key item: a single index, a list of positions, or a slice
// (start and stop already clamped to the axis). Positions have had the axis
// length added once when negative; none is tested against its axis yet.
struct Spec {
  enum Kind : std::uint8_t { Single, List, Slice } kind = Single;
  bool multi = false;  // a list from data of two or more dimensions
  std::int64_t index = 0;
  std::int64_t start = 0, stop = 0, step = 1;
  PosVec list;
};

// v, plus the axis length L when negative (once).
inline std::int64_t plus_len(std::int64_t v, std::int64_t L) { return v < 0 ? v + L : v; }

// Index values from floats (truncated toward zero, saturated, then plus_len),
// of a run of doubles or of an array's elements in row-major order.
PosVec index_values(const double* data, std::size_t n, std::int64_t L);
PosVec index_values(const NdArray& a, std::int64_t L);

// The key's `shape` argument must equal the array's shape, else
// ShapeError/IncompatibleShape.
void require_shape(std::span<const std::size_t> shape, const Shape& actual);

// Completes a parsed key with whole-axis slices for the missing trailing
// axes of `shape`; a key longer than `shape` is IndexError "Index out of
// bounds".
void complete_key(std::vector<Spec>& specs, std::span<const std::size_t> shape);

// Gives a spec its expanded positions in `list` (a single index its one
// position, a slice its positions in order).
void expand(Spec& sp);

// getitem_multi: the selection of a completed key.
NdArray get_items(const NdArray& a, std::vector<Spec>& specs);

// setitem_multi: writes v at every combination of the (expanded) specs'
// positions whose flat position by `shape`'s row-major weights lies inside
// `a`; the others are skipped. `shape` must still equal `a`'s shape.
void set_items(NdArray& a, std::span<const std::size_t> shape, const std::vector<Spec>& specs, double v);

}  // namespace trevask::indexing
