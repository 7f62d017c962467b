// Slice access of the ndarray class: rows of the first axis selected by a
// slice, already resolved by the slice object's own `indices` method.
#include <cstdint>

#include "core/strided.hpp"
#include "indexing/indexing.hpp"
#include "shape/layout.hpp"

namespace trevask::indexing {

namespace {

struct Selection {
  const double* first;  // element (0, ...) of the view, or the array's first when empty
  Shape shape;
  Strides strides;
};

// The rows of `a` (at least one axis) that the slice selects, as a view.
Selection select_rows(const NdArray& a, RowSlice r) {
  const std::int64_t start = r.start, stop = r.stop, step = r.step;
  std::uint64_t count = 0;
  if (step > 0)
    count = positions_below(start, stop, static_cast<std::uint64_t>(step));
  else if (step < 0)
    count = positions_below(stop, start, 0 - static_cast<std::uint64_t>(step));
  Selection v{a.first(), Shape(a.shape), Strides(a.strides)};
  v.shape[0] = static_cast<std::size_t>(count);
  // With two or more rows every step lies inside the buffer.
  if (count >= 2) v.strides[0] = static_cast<std::ptrdiff_t>(step) * a.strides[0];
  if (count > 0 && a.size() > 0) v.first = a.first() + static_cast<std::ptrdiff_t>(start) * a.strides[0];
  return v;
}

}  // namespace

NdArray read_rows(const NdArray& a, RowSlice rows) {
  Selection v = select_rows(a, rows);
  return strided::owned_copy(v.first, v.shape, v.strides);
}

void write_rows(NdArray& a, RowSlice rows, double value) {
  Selection v = select_rows(a, rows);
  shape::fill_view(const_cast<double*>(v.first), v.shape, v.strides, value);
}

void write_rows(NdArray& a, RowSlice rows, const NdArray& value) {
  Selection v = select_rows(a, rows);
  Strides vst;
  if (!shape::broadcast_view(value.shape, value.strides, v.shape, vst))
    value_error("Cannot broadcast value to slice shape");
  strided::copy(const_cast<double*>(v.first), v.strides, value.first(), vst, v.shape);
}

}  // namespace trevask::indexing
