// NdArray: the one value type of the module. An n-dimensional array of
// float64 of any rank: axis lengths, signed element strides, the position of
// element (0, ..., 0) in the buffer, and the owned contiguous buffer.
//
// Nothing here touches the interpreter: bodies and kernels use these types on
// any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <span>
#include <string>
#include <utility>

#include "core/assertions.hpp"
#include "core/buffer.hpp"
#include "core/errors.hpp"
#include "core/numeric.hpp"
#include "core/smallvec.hpp"

namespace trevask {

using Shape = SmallVec<std::size_t>;
using Strides = SmallVec<std::ptrdiff_t>;

// Row-major strides of a shape, in elements.
Strides row_major_strides(std::span<const std::size_t> shape);

// "[2, 3]" (a 0-d shape prints as "[]").
std::string shape_text(std::span<const std::size_t> shape);

struct NdArray {
  Shape shape;
  Strides strides;
  std::ptrdiff_t offset = 0;  // position of element (0, ..., 0) in buf
  Buffer buf;

  NdArray() = default;
  NdArray(Shape sh, Strides st, std::ptrdiff_t off, Buffer b)
      : shape(std::move(sh)), strides(std::move(st)), offset(off), buf(std::move(b)) { TV_ASSERT(within_buffer()); }
  NdArray(NdArray&&) noexcept = default;
  NdArray& operator=(NdArray&&) noexcept = default;
  NdArray(const NdArray&) = delete;
  NdArray& operator=(const NdArray&) = delete;

  std::size_t ndim() const noexcept { return shape.size(); }
  // Element count; the shape was checked when the array was built.
  std::size_t size() const noexcept {
    std::size_t n = 1;
    for (std::size_t d : shape) n *= d;
    return n;
  }
  const double* first() const noexcept { return buf.data() + offset; }
  double* first() noexcept { return buf.data() + offset; }

  // Row-major array over `b`, whose length must be the shape's element count
  // (else ShapeError/IncompatibleShape). The shape is overflow-checked.
  static NdArray from_shape_vec(Shape shape, Buffer b);
  // Row-major arrays of a shape (overflow-checked) ...
  static NdArray uninit(Shape shape);            // ... every element to be written by the caller
  static NdArray zeros(Shape shape);             // ... of +0.0
  static NdArray filled(Shape shape, double v);  // ... of v
  static NdArray scalar(double v);               // 0-d, one element
  static NdArray vector(Buffer b);               // 1-D over b

  // Exact copy: same shape, strides, offset and memory order.
  NdArray clone() const;

  // Row-major layout: walking the axes from last to first and skipping axes
  // of length 1, each stride is the product of the lengths after it. An
  // empty array counts as row-major.
  bool is_row_major() const noexcept;
  // Every index within the shape, mapped through the strides from `offset`,
  // lands inside the buffer (one stride per axis).
  bool within_buffer() const noexcept;
};

// ---------------------------------------------------------------------------
// Layout helpers over raw views: `first` points at element (0, ..., 0).

// An odometer over a nest of axes: the index runs through `shape` in
// row-major order (last axis fastest) while off[k] follows the element's
// position in K strided layouts (strides[k][axis], element units). Starts at
// index (0, ..., 0) with every offset 0. The one walk over strided views that
// the layout helpers below and the subsystems build on.
template <std::size_t K>
class Odometer {
 public:
  Odometer(std::span<const std::size_t> shape, const std::span<const std::ptrdiff_t> (&strides)[K])
      : shape_(shape), idx_(shape.size(), 0) {
    for (std::size_t k = 0; k < K; ++k) st_[k] = strides[k];
  }
  // Moves to the next index; false (offsets back at 0) after the last one.
  bool next() noexcept {
    for (std::size_t ax = shape_.size(); ax-- > 0;) {
      if (++idx_[ax] < shape_[ax]) {
        for (std::size_t k = 0; k < K; ++k) off[k] += st_[k][ax];
        return true;
      }
      const auto back = static_cast<std::ptrdiff_t>(idx_[ax] - 1);
      for (std::size_t k = 0; k < K; ++k) off[k] -= st_[k][ax] * back;
      idx_[ax] = 0;
    }
    return false;
  }
  std::span<const std::size_t> index() const noexcept { return idx_; }

  std::ptrdiff_t off[K] = {};

 private:
  std::span<const std::size_t> shape_;
  std::span<const std::ptrdiff_t> st_[K];
  SmallVec<std::size_t> idx_;
};

// Calls f(base) for every index of the given axes in row-major order, base
// being its position relative to element (0, ..., 0). Calls f(0) once for no
// axes, never when an axis is empty.
template <class F>
void for_each_base(std::span<const std::size_t> shape, std::span<const std::ptrdiff_t> strides, F&& f) {
  for (std::size_t d : shape)
    if (d == 0) return;
  Odometer<1> o(shape, {strides});
  do f(o.off[0]);
  while (o.next());
}

// Calls f(offset) for every element in row-major logical order, offset being
// the element's position relative to `first`.
template <class F>
void for_each_offset(std::span<const std::size_t> shape, std::span<const std::ptrdiff_t> strides, F&& f) {
  const std::size_t nd = shape.size();
  if (nd == 0) {
    f(std::ptrdiff_t(0));
    return;
  }
  const std::size_t inner = shape[nd - 1];
  const std::ptrdiff_t is = strides[nd - 1];
  if (inner == 0) return;
  for_each_base(shape.first(nd - 1), strides.first(nd - 1), [&](std::ptrdiff_t base) {
    std::ptrdiff_t off = base;
    for (std::size_t j = 0; j < inner; ++j, off += is) f(off);
  });
}

// Copies a view into another of the same shape: dst[i...] = src[i...] for
// every index (views of any strides; a source stride of 0 repeats; the two
// must not overlap). Length-1 axes are dropped, axes contiguous in both views
// merged, and the loops ordered for the destination's unit stride: runs are
// block copies, a pair of axes swapped between the views is copied in square
// tiles, and large copies are split across the worker pool. Every element is
// written once whatever the split.
void copy_strided(double* dst, std::span<const std::ptrdiff_t> dst_strides, const double* src,
                  std::span<const std::ptrdiff_t> src_strides, std::span<const std::size_t> shape);

// Copies the elements of a view into out[0..count) in row-major order.
void gather_row_major(const double* first, std::span<const std::size_t> shape,
                      std::span<const std::ptrdiff_t> strides, double* out);

// When the view's elements occupy one unbroken run of memory in some axis
// order (strides of either sign), gives the run's start relative to `first`
// (<= 0) and its length.
bool dense_run(std::span<const std::size_t> shape, std::span<const std::ptrdiff_t> strides, std::ptrdiff_t* start,
               std::size_t* len) noexcept;

// An owned copy of a view: a view filling one unbroken run is copied in
// memory order and keeps its strides; any other view is copied row-major.
NdArray owned_copy(const double* first, std::span<const std::size_t> shape, std::span<const std::ptrdiff_t> strides);

// All elements in row-major order: one block copy for row-major data, a walk
// otherwise.
Buffer collect_row_major(const NdArray& a);
// The elements of `a` in row-major order: read in place when `a` is
// row-major, else from a row-major copy left in `keep`.
inline const double* row_major_data(const NdArray& a, Buffer& keep) {
  if (a.is_row_major()) return a.first();
  keep = collect_row_major(a);
  return keep.data();
}
// A new 1-D array of all elements in row-major order.
NdArray row_major_flatten(const NdArray& a);
// The transpose: axis lengths and strides reversed. A source filling one
// unbroken run is copied verbatim and keeps the reversed strides; other
// sources are copied row-major. Fewer than two axes give an exact copy.
NdArray reverse_axes(const NdArray& a);

}  // namespace trevask
