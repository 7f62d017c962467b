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

// Row-major strides of a shape, in elements: the last axis steps by 1 and
// every earlier one by the product of the lengths after it; all 0 when some
// axis has length 0.
Strides row_major_strides(std::span<const std::size_t> shape);

// "[2, 3]" (a 0-d shape prints as "[]").
std::string shape_text(std::span<const std::size_t> shape);

// An array without elements has an empty buffer (data() may be null), offset
// 0 and every stride 0, the row-major strides of its shape, whatever layout
// it was made in: every position a walk visits in it (the rows of a list,
// the lanes of an axis, the items of an iteration, the matrices of a stack)
// is then first() itself, and no walk moves a pointer off a buffer that has
// no element. The constructors and row_major_strides see to it, and a copy
// of an array's layout keeps it.
struct NdArray {
  Shape shape;
  Strides strides;
  std::ptrdiff_t offset = 0;  // position of element (0, ..., 0) in buf
  Buffer buf;

  NdArray() = default;
  NdArray(Shape sh, Strides st, std::ptrdiff_t off, Buffer b)
      : shape(std::move(sh)), strides(std::move(st)), offset(off), buf(std::move(b)) {
    if (buf.empty()) settle_empty();  // (an array has elements exactly when its buffer has)
    TV_ASSERT(within_buffer());
  }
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
  static NdArray uninit_of(const Shape& shape);  // ... the same, the lengths copied
  static NdArray zeros(Shape shape);             // ... of +0.0
  static NdArray filled(Shape shape, double v);  // ... of v
  static NdArray scalar(double v);               // 0-d, one element
  // x's shape and strides over a new buffer of `len` elements (contents
  // unspecified), element (0, ..., 0) at `offset`: x's layout, for an x
  // whose elements fill one unbroken run of `len` elements.
  static NdArray uninit_layout_of(const NdArray& x, std::ptrdiff_t offset, std::size_t len);
  static NdArray vector(Buffer b);               // 1-D over b

  // Exact copy: same shape, strides, offset and memory order.
  NdArray clone() const;

  // Row-major layout: walking the axes from last to first and skipping axes
  // of length 1, each stride is the product of the lengths after it. An
  // empty array counts as row-major.
  bool is_row_major() const noexcept {
    std::size_t expect = 1;  // (wraps only for an empty array, which ends the walk when its 0 is reached)
    bool strides_match = true;
    for (std::size_t i = shape.size(); i-- > 0;) {
      const std::size_t d = shape[i];
      if (d == 0) return true;
      if (d == 1) continue;
      strides_match &= strides[i] == static_cast<std::ptrdiff_t>(expect);
      expect *= d;
    }
    return strides_match;
  }
  // Every index within the shape, mapped through the strides from `offset`,
  // lands inside the buffer (one stride per axis); an array without
  // elements has an empty buffer, offset 0 and every stride 0.
  bool within_buffer() const noexcept;

 private:
  // The layout of an array without elements: offset 0, every stride 0.
  void settle_empty() noexcept {
    offset = 0;
    for (std::ptrdiff_t& s : strides) s = 0;
  }
};

// The transpose: axis lengths and strides reversed. A source filling one
// unbroken run is copied verbatim and keeps the reversed strides; other
// sources are copied row-major. Fewer than two axes give an exact copy.
NdArray reverse_axes(const NdArray& a);

}  // namespace trevask
