// Bodies of item and slice access of ndarray, block and scalar reads,
// positions of non-zero elements, take, put, extract and select_zq. Keys come
// already parsed (by the entry points in py/indexing.cpp and
// py/indexing_items.cpp) into the C++ descriptions below. Multi-index keys
// are in indexing/multi.hpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "core/ndarray.hpp"

namespace trevask::indexing {

inline constexpr const char* kIndexOutOfBounds = "Index out of bounds";

// ---------------------------------------------------------------------------
// Item access of ndarray (item.cpp)

// a[key] for an integer key: a 0-d array's element whatever the key, else
// row `key` (negative counts from the end): a number for a 1-D array, an
// owned copy of the row otherwise.
std::variant<double, NdArray> read_item(const NdArray& a, std::int64_t key);
// The elements at flat positions j < min(size, mask length) whose mask entry
// is set (a list of bools, one byte each), in row-major order, as a 1-D array.
NdArray select_by_mask(const NdArray& a, std::span<const unsigned char> mask);
// The same with the elements of an array as the mask (non-zero selects, NaN
// included), in its row-major order.
NdArray select_by_array(const NdArray& a, const NdArray& mask);

// a[index] = value. `read_value()` gives the value's elements in row-major
// order (valid through the call); it is called only once the array is known
// to have rows, so a 0-d array refuses before the value is looked at.
void write_row(NdArray& a, std::int64_t index, std::span<const double> value);
template <class ReadValue>
void write_item(NdArray& a, std::int64_t index, ReadValue&& read_value) {
  if (a.ndim() == 0) index_error("Scalar array does not support item assignment");
  write_row(a, index, read_value());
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
// The same as 1-D arrays.
std::vector<NdArray> nonzero_arrays(const NdArray& a);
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
