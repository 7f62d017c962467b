// Joining arrays along an axis, and the helpers the joining, tiling and
// splitting code shares.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "py/python.hpp"
#include "shape/layout.hpp"

namespace trevask::join {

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

// A list argument of arrays: only a list (else "'<type>' object is not an
// instance of 'list'"), items ndarray (no argument note). Items stay
// referenced and read-borrowed while this lives.
struct ArrayList {
  explicit ArrayList(PyObject* list);
  void require_some() const;  // "Need at least one array"
  std::vector<View> views;
  std::vector<PyRef> refs;
  std::vector<ReadBorrow> borrows;
};

}  // namespace trevask::join
