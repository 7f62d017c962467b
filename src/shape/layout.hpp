// Layout kit of the shape and indexing code: new shapes over an unchanged
// buffer, broadcast views, strided walks and gathers, checked length products
// and the shared "axis {} out of bounds" text.
//
// Builds on core/ndarray.hpp (`owned_copy`, `for_each_offset`,
// `checked_count`, `NdArray::is_row_major`, `dense_run`). Nothing here touches
// the interpreter.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "core/ndarray.hpp"

namespace trevask::layout {

// ValueError "axis {} out of bounds", printing the caller's value.
[[noreturn]] void axis_out_of_bounds(long long axis);

// a * b, else ValueError "ShapeError/Overflow: arithmetic overflow". The
// result also fits the signed size range.
inline std::size_t checked_mul(std::size_t a, std::size_t b) {
  std::size_t r;
  if (__builtin_mul_overflow(a, b, &r) || r > static_cast<std::size_t>(PTRDIFF_MAX)) shape_error(ShapeErr::Overflow);
  return r;
}

// The exact element count of a list of lengths, saturated at UINT64_MAX
// (a count beyond the signed size range is never a real array).
std::uint64_t exact_count(std::span<const std::size_t> lengths) noexcept;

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

// Calls f(base) for every index of the given axes in row-major order (an
// odometer; no recursion over axes). Calls f(0) once for no axes, never when
// an axis is empty.
template <class F>
void for_each_base(std::span<const std::size_t> shape, std::span<const std::ptrdiff_t> strides, F&& f) {
  const std::size_t nd = shape.size();
  for (std::size_t d : shape)
    if (d == 0) return;
  SmallVec<std::size_t> idx(nd, 0);
  std::ptrdiff_t base = 0;
  for (;;) {
    f(base);
    std::size_t ax = nd;
    for (;;) {
      if (ax == 0) return;
      --ax;
      if (++idx[ax] < shape[ax]) {
        base += strides[ax];
        break;
      }
      base -= strides[ax] * static_cast<std::ptrdiff_t>(idx[ax] - 1);
      idx[ax] = 0;
    }
  }
}

// Copies the elements of a view into out[0..count) in row-major logical
// order: block copies for unit-stride rows, a cache-blocked transpose when
// the last two axes are swapped in memory, a constant-stride loop otherwise.
void gather(const double* first, std::span<const std::size_t> shape, std::span<const std::ptrdiff_t> strides,
            double* out);

// The view's elements in a new row-major array of the view's shape.
NdArray gather_array(const double* first, std::span<const std::size_t> shape, std::span<const std::ptrdiff_t> strides);

// The elements of `a` in column-major order (first axis fastest), one pass.
Buffer collect_column_major(const NdArray& a);

// Writes the elements of `src` (row-major order, `count` of them) into the
// view in row-major logical order.
void scatter(double* first, std::span<const std::size_t> shape, std::span<const std::ptrdiff_t> strides,
             const double* src);

// Copies a view into another of the same shape, element by element in
// logical order (the two must not overlap): dst[i...] = src[i...]. Block
// copies where both rows have unit stride; a source stride of 0 repeats.
void copy_view(double* dst, std::span<const std::ptrdiff_t> dst_strides, const double* src,
               std::span<const std::ptrdiff_t> src_strides, std::span<const std::size_t> shape);

// Sets every element of a view to v.
void fill_view(double* first, std::span<const std::size_t> shape, std::span<const std::ptrdiff_t> strides, double v);

// The storage position (relative to first()) of the element at row-major
// logical position `flat` (< size).
inline std::ptrdiff_t storage_offset(const NdArray& a, std::size_t flat) noexcept {
  if (a.is_row_major()) return static_cast<std::ptrdiff_t>(flat);
  std::ptrdiff_t off = 0;
  for (std::size_t k = a.ndim(); k-- > 0;) {
    const std::size_t d = a.shape[k];
    off += static_cast<std::ptrdiff_t>(flat % d) * a.strides[k];
    flat /= d;
  }
  return off;
}

// Shapes of messages: "[2, 3]".
inline std::string text(std::span<const std::size_t> shape) { return shape_text(shape); }

}  // namespace trevask::layout
