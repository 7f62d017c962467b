#include "core/ndarray.hpp"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "core/strided.hpp"

namespace trevask {

Strides row_major_strides(std::span<const std::size_t> shape) {
  Strides st;
  st.resize_for_overwrite(shape.size());
  std::ptrdiff_t s = 1;
  for (std::size_t i = shape.size(); i-- > 0;) {
    st[i] = s;
    s *= static_cast<std::ptrdiff_t>(shape[i]);
  }
  if (s == 0)
    for (std::ptrdiff_t& x : st) x = 0;
  return st;
}

std::string shape_text(std::span<const std::size_t> shape) {
  std::string s = "[";
  for (std::size_t i = 0; i < shape.size(); ++i) {
    if (i) s += ", ";
    s += std::to_string(shape[i]);
  }
  s += "]";
  return s;
}

namespace {

// The row-major strides of `shape` written to `st` (all 0 for an empty
// shape), and its element count, checked as checked_count checks it (the
// product of the lengths other than 0 must fit the signed size range).
std::size_t row_major_layout(std::span<const std::size_t> shape, Strides& st) {
  st.resize_for_overwrite(shape.size());
  std::size_t run = 1;
  bool empty = false;
  for (std::size_t i = shape.size(); i-- > 0;) {
    st[i] = static_cast<std::ptrdiff_t>(run);
    const std::size_t d = shape[i];
    if (d == 0) {
      empty = true;
      continue;
    }
    if (__builtin_mul_overflow(run, d, &run) || run > static_cast<std::size_t>(PTRDIFF_MAX))
      shape_error(ShapeErr::Overflow);
  }
  if (empty) {
    for (std::ptrdiff_t& s : st) s = 0;
    return 0;
  }
  return run;
}

// The row-major array of `shape` (a Shape taken over, or one copied from)
// whose buffer of its element count is set up by make(buffer, count), built
// in place (its members are not moved again).
template <class S, class Make>
NdArray row_major_array(S&& shape, Make make) {
  NdArray r;
  make(r.buf, row_major_layout(shape, r.strides));
  r.shape = std::forward<S>(shape);
  TV_ASSERT(r.within_buffer());
  return r;
}

}  // namespace

// The results below are built in place (their members are not moved again),
// and uninit and zeros allocate their buffers there.

NdArray NdArray::from_shape_vec(Shape shape, Buffer b) {
  NdArray r;
  if (row_major_layout(shape, r.strides) != b.size()) shape_error(ShapeErr::IncompatibleShape);
  r.shape = std::move(shape);
  r.buf = std::move(b);
  TV_ASSERT(r.within_buffer());
  return r;
}

NdArray NdArray::uninit(Shape shape) {
  return row_major_array(std::move(shape), [](Buffer& b, std::size_t n) { b.allocate(n, false); });
}

NdArray NdArray::uninit_of(const Shape& shape) {
  return row_major_array(shape, [](Buffer& b, std::size_t n) { b.allocate(n, false); });
}

NdArray NdArray::uninit_layout_of(const NdArray& x, std::ptrdiff_t offset, std::size_t len) {
  NdArray r;
  r.buf.allocate(len, false);
  r.shape = x.shape;
  r.strides = x.strides;
  r.offset = offset;
  TV_ASSERT(r.within_buffer());
  return r;
}

NdArray NdArray::zeros(Shape shape) {
  return row_major_array(std::move(shape), [](Buffer& b, std::size_t n) { b.allocate(n, true); });
}

NdArray NdArray::filled(Shape shape, double v) {
  return row_major_array(std::move(shape), [v](Buffer& b, std::size_t n) { b = Buffer::filled(n, v); });
}

NdArray NdArray::scalar(double v) {
  NdArray r;
  r.buf.allocate(1, false);
  r.buf[0] = v;
  return r;
}

NdArray NdArray::vector(Buffer b) {
  std::size_t n = b.size();
  return NdArray(Shape{n}, Strides{1}, 0, std::move(b));
}

NdArray NdArray::clone() const { return NdArray(shape, strides, offset, buf.copy()); }

bool NdArray::within_buffer() const noexcept {
  if (strides.size() != shape.size()) return false;
  if (std::find(shape.begin(), shape.end(), std::size_t(0)) != shape.end()) {
    for (std::ptrdiff_t s : strides)
      if (s != 0) return false;
    return offset == 0 && buf.empty();
  }
  std::ptrdiff_t lo = offset, hi = offset;
  for (std::size_t i = 0; i < shape.size(); ++i) {
    const std::ptrdiff_t reach = strides[i] * static_cast<std::ptrdiff_t>(shape[i] - 1);
    (reach < 0 ? lo : hi) += reach;
  }
  return lo >= 0 && hi < static_cast<std::ptrdiff_t>(buf.size());
}

NdArray reverse_axes(const NdArray& a) {
  if (a.ndim() < 2) return a.clone();
  Shape sh(a.shape);
  Strides st(a.strides);
  std::reverse(sh.begin(), sh.end());
  std::reverse(st.begin(), st.end());
  return strided::owned_copy(a.first(), sh, st);
}

}  // namespace trevask
