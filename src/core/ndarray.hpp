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

#include "core/errors.hpp"
#include "core/smallvec.hpp"

namespace trevask {

using Shape = SmallVec<std::size_t>;
using Strides = SmallVec<std::ptrdiff_t>;

// An owned run of doubles. Move-only; copies are explicit (`copy()`).
class Buffer {
 public:
  Buffer() noexcept = default;
  // Storage for n elements, contents unspecified: for results of which every
  // element is written.
  static Buffer uninit(std::size_t n) {
    Buffer b;
    b.allocate(n, false);
    return b;
  }
  // n elements of +0.0, from zeroed allocator pages where possible.
  static Buffer zeroed(std::size_t n) {
    Buffer b;
    b.allocate(n, true);
    return b;
  }
  static Buffer filled(std::size_t n, double v);
  static Buffer from(const double* src, std::size_t n);

  Buffer(Buffer&& o) noexcept : p_(o.p_), n_(o.n_), cap_(o.cap_), mapped_(o.mapped_) {
    o.p_ = nullptr;
    o.n_ = o.cap_ = 0;
    o.mapped_ = false;
  }
  Buffer& operator=(Buffer&& o) noexcept {
    if (this != &o) {
      release();
      p_ = o.p_;
      n_ = o.n_;
      cap_ = o.cap_;
      mapped_ = o.mapped_;
      o.p_ = nullptr;
      o.n_ = o.cap_ = 0;
      o.mapped_ = false;
    }
    return *this;
  }
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;
  ~Buffer() { release(); }

  Buffer copy() const { return from(p_, n_); }

  double* data() noexcept { return p_; }
  const double* data() const noexcept { return p_; }
  std::size_t size() const noexcept { return n_; }
  bool empty() const noexcept { return n_ == 0; }
  double& operator[](std::size_t i) noexcept { return p_[i]; }
  double operator[](std::size_t i) const noexcept { return p_[i]; }
  double* begin() noexcept { return p_; }
  double* end() noexcept { return p_ + n_; }
  const double* begin() const noexcept { return p_; }
  const double* end() const noexcept { return p_ + n_; }

  // Growth, for results whose length is found while they are built.
  void reserve(std::size_t n) {
    if (n > cap_) regrow(n);
  }
  void push_back(double v) {
    if (n_ == cap_) regrow(cap_ < 8 ? 8 : cap_ * 2);
    p_[n_++] = v;
  }
  // Shrinks the logical length (never the storage).
  void truncate(std::size_t n) noexcept {
    if (n < n_) n_ = n;
  }
  // Sets the logical length within the reserved storage, for writers that
  // filled data() directly.
  void set_size(std::size_t n) noexcept { n_ = n; }

 private:
  // Large buffers are mapped in huge pages, which fault in far fewer times:
  // zeroed ones always from fresh zero pages (nothing to clear), the others
  // preferably from a cache of recently released large blocks (no faults at
  // all). Smaller sizes come from the heap.
  static constexpr std::size_t kMapThreshold = std::size_t(1) << 17;  // elements (1 MiB)
  void allocate(std::size_t n, bool zero);
  void regrow(std::size_t cap);
  void release() noexcept;

  double* p_ = nullptr;
  std::size_t n_ = 0;
  std::size_t cap_ = 0;
  bool mapped_ = false;
};

// Copies n elements (nothing for n == 0, where either pointer may be null).
inline void copy_run(double* dst, const double* src, std::size_t n) noexcept {
  if (n) std::memcpy(dst, src, n * sizeof(double));
}

// Bulk moves of raw elements, split across the worker pool when large.
void copy_elements(double* dst, const double* src, std::size_t n);
void fill_elements(double* dst, std::size_t n, double v);

// The element count of a shape: the product of its lengths (1 for no axes,
// 0 when any length is 0). The product of the non-zero lengths must fit the
// signed size range, else ShapeError/Overflow.
std::size_t checked_count(std::span<const std::size_t> shape);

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
      : shape(std::move(sh)), strides(std::move(st)), offset(off), buf(std::move(b)) {}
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
};

// ---------------------------------------------------------------------------
// Layout helpers over raw views: `first` points at element (0, ..., 0).

// Calls f(offset) for every element in row-major logical order, offset being
// the element's position relative to `first`.
template <class F>
void for_each_offset(std::span<const std::size_t> shape, std::span<const std::ptrdiff_t> strides, F&& f) {
  const std::size_t nd = shape.size();
  if (nd == 0) {
    f(std::ptrdiff_t(0));
    return;
  }
  for (std::size_t d : shape)
    if (d == 0) return;
  const std::size_t inner = shape[nd - 1];
  const std::ptrdiff_t is = strides[nd - 1];
  SmallVec<std::size_t> idx(nd, 0);
  std::ptrdiff_t base = 0;
  for (;;) {
    std::ptrdiff_t off = base;
    for (std::size_t j = 0; j < inner; ++j, off += is) f(off);
    // advance the outer axes like an odometer
    std::size_t ax = nd - 1;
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
// A new 1-D array of all elements in row-major order.
NdArray row_major_flatten(const NdArray& a);
// The transpose: axis lengths and strides reversed. A source filling one
// unbroken run is copied verbatim and keeps the reversed strides; other
// sources are copied row-major. Fewer than two axes give an exact copy.
NdArray reverse_axes(const NdArray& a);

}  // namespace trevask
