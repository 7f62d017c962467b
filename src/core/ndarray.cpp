#include "core/ndarray.hpp"

#include <algorithm>
#include <cstdint>

#include "core/strided.hpp"

namespace trevask {

Strides row_major_strides(std::span<const std::size_t> shape) {
  Strides st(shape.size(), 0);
  std::ptrdiff_t s = 1;
  for (std::size_t i = shape.size(); i-- > 0;) {
    st[i] = s;
    s *= static_cast<std::ptrdiff_t>(std::max<std::size_t>(shape[i], 1));
  }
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

NdArray NdArray::from_shape_vec(Shape shape, Buffer b) {
  std::size_t n = checked_count(shape);
  if (n != b.size()) shape_error(ShapeErr::IncompatibleShape);
  Strides st = row_major_strides(shape);
  return NdArray(std::move(shape), std::move(st), 0, std::move(b));
}

NdArray NdArray::uninit(Shape shape) {
  std::size_t n = checked_count(shape);
  Strides st = row_major_strides(shape);
  return NdArray(std::move(shape), std::move(st), 0, Buffer::uninit(n));
}

NdArray NdArray::zeros(Shape shape) {
  std::size_t n = checked_count(shape);
  Strides st = row_major_strides(shape);
  return NdArray(std::move(shape), std::move(st), 0, Buffer::zeroed(n));
}

NdArray NdArray::filled(Shape shape, double v) {
  std::size_t n = checked_count(shape);
  Strides st = row_major_strides(shape);
  return NdArray(std::move(shape), std::move(st), 0, Buffer::filled(n, v));
}

NdArray NdArray::scalar(double v) {
  Buffer b = Buffer::uninit(1);
  b[0] = v;
  return NdArray(Shape{}, Strides{}, 0, std::move(b));
}

NdArray NdArray::vector(Buffer b) {
  std::size_t n = b.size();
  return NdArray(Shape{n}, Strides{1}, 0, std::move(b));
}

NdArray NdArray::clone() const { return NdArray(shape, strides, offset, buf.copy()); }

bool NdArray::within_buffer() const noexcept {
  if (strides.size() != shape.size()) return false;
  std::ptrdiff_t lo = offset, hi = offset;
  for (std::size_t i = 0; i < shape.size(); ++i) {
    if (shape[i] == 0) return true;
    const std::ptrdiff_t reach = strides[i] * static_cast<std::ptrdiff_t>(shape[i] - 1);
    (reach < 0 ? lo : hi) += reach;
  }
  return lo >= 0 && hi < static_cast<std::ptrdiff_t>(buf.size());
}

bool NdArray::is_row_major() const noexcept {
  std::ptrdiff_t expect = 1;
  for (std::size_t d : shape)
    if (d == 0) return true;
  for (std::size_t i = shape.size(); i-- > 0;) {
    if (shape[i] == 1) continue;
    if (strides[i] != expect) return false;
    expect *= static_cast<std::ptrdiff_t>(shape[i]);
  }
  return true;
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
