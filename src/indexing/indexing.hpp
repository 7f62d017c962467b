// Bodies of item and slice access of ndarray, block and scalar reads,
// positions of non-zero elements, take, put, extract and select_zq. Keys come
// already parsed (by the entry points in py/indexing.cpp and
// py/indexing_items.cpp) into the C++ descriptions below. Multi-index keys
// are in indexing/multi.hpp.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "core/ndarray.hpp"

namespace trevask::indexing {

inline constexpr const char* kIndexOutOfBounds = "Index out of bounds";

// The number of positions lo, lo + step, ... below hi (step >= 1), exact for
// any bounds: 0 when lo >= hi.
inline std::uint64_t positions_below(std::int64_t lo, std::int64_t hi, std::uint64_t step) noexcept {
  if (lo >= hi) return 0;
  const std::uint64_t span = static_cast<std::uint64_t>(hi) - static_cast<std::uint64_t>(lo);
  return span / step + (span % step != 0);
}

// ---------------------------------------------------------------------------
// Item access of ndarray (item.cpp)

// The position of row `key` (negative counts from the end) of an array with
// at least one axis, else IndexError "Index out of bounds".
inline std::int64_t row_position(const NdArray& a, std::int64_t key) {
  const std::int64_t len = static_cast<std::int64_t>(a.shape[0]);
  const std::int64_t k = key < 0 ? key + len : key;
  if (k < 0 || k >= len) index_error(kIndexOutOfBounds);
  return k;
}

// a[key] for an integer key. Arrays of at most one axis give a number: a 0-d
// array its element whatever the key, a 1-D array element `key`; arrays of
// two or more axes give an owned copy of row `key`. (Inline: a[i] is the
// module's cheapest call.)
inline double read_element(const NdArray& a, std::int64_t key) {
  if (a.ndim() == 0) return *a.first();
  return a.first()[row_position(a, key) * a.strides[0]];
}
NdArray read_row(const NdArray& a, std::int64_t key);
// The elements at flat positions j < min(size, mask length) whose mask entry
// is set (a list of bools, one byte each), in row-major order, as a 1-D array.
NdArray select_by_mask(const NdArray& a, std::span<const unsigned char> mask);
// The same with the elements of an array as the mask (non-zero selects, NaN
// included), in its row-major order.
NdArray select_by_array(const NdArray& a, const NdArray& mask);

// a[index] = value. `read_value()` gives the value's elements in row-major
// order (valid through the call); it is called only once the array is known
// to have rows, so a 0-d array refuses before the value is looked at. The
// first min(row size, value size) elements of the row are written.
template <class ReadValue>
void write_item(NdArray& a, std::int64_t index, ReadValue&& read_value) {
  if (a.ndim() == 0) index_error("Scalar array does not support item assignment");
  const std::span<const double> value = read_value();
  const std::int64_t k = row_position(a, index);
  if (!a.is_row_major()) value_error("Non-contiguous array");
  const std::size_t row = a.size() / a.shape[0];
  const std::size_t c = std::min(row, value.size());
  if (c) std::memcpy(a.first() + static_cast<std::size_t>(k) * row, value.data(), c * sizeof(double));
}

// ---------------------------------------------------------------------------
// Slice access of ndarray (slice.cpp)

// Rows of the first axis as the slice's own `indices(length)` resolved them:
// the positions of range(start, stop, step).
struct RowSlice {
  std::int64_t start, stop, step;
};

// A copy of the selected rows (the owned copy of the selection view).
NdArray read_rows(const NdArray& a, RowSlice rows);
// The selected rows set to a number, or to an array broadcast to them.
void write_rows(NdArray& a, RowSlice rows, double value);
void write_rows(NdArray& a, RowSlice rows, const NdArray& value);

// ---------------------------------------------------------------------------
// Block and scalar reads (block.cpp)

// One axis of a block read: positions start, start + step, ... below stop
// (a step below 1 counts as 1).
struct Range {
  std::int64_t start, stop, step;
};

// tuple_getitem: the block of `a` one range per axis selects.
NdArray read_block(const NdArray& a, std::span<const Range> ranges);
// getitem_scalar: the element at the given positions (negative count from
// the end), missing trailing positions 0.
double read_scalar(const NdArray& a, std::span<const std::int64_t> indices);

// ---------------------------------------------------------------------------
// Positions of non-zero elements (nonzero.cpp); NaN counts, -0.0 does not.

// One list of positions per axis (one list, [0] or empty, for a 0-d array).
std::vector<std::vector<std::size_t>> nonzero(const NdArray& a);
// The same as 1-D arrays, handed to `emit` one by one in order.
void nonzero_arrays(const NdArray& a, const std::function<void(NdArray&&)>& emit);
// One row of positions per non-zero element.
NdArray argwhere(const NdArray& a);
// The flat positions in row-major order.
NdArray flatnonzero(const NdArray& a);

// ---------------------------------------------------------------------------
// Take, put, extract, select (take.cpp)

// ndarray.take: by flat position (no axis; positions outside give 0.0), or
// along the axis (positions clamped into it).
NdArray take(const NdArray& a, const NdArray& indices, std::optional<std::int64_t> axis);
// ndarray.put: values (cycled) written at flat positions, in place.
void put(NdArray& a, const NdArray& indices, const NdArray& values);
// The elements of `a` whose condition element is non-zero, as a 1-D array.
NdArray extract(const NdArray& condition, const NdArray& a);
// select_zq: for each element, the choice of the last pair whose condition is
// non-zero, else `fallback`. The lists have the same, non-zero length.
NdArray select(std::span<const NdArray* const> conditions, std::span<const NdArray* const> choices,
               double fallback);

}  // namespace trevask::indexing
