// Axis permutation, quarter turns, flips, rolls and broadcasting.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "core/strided.hpp"
#include "shape/layout.hpp"
#include "shape/shape.hpp"

namespace trevask::shape {

namespace {

// A row-major array of the broadcast view: the source's elements once, then
// each repeated axis spread by block copies, from the last axis to the first.
NdArray broadcast_fill(const NdArray& a, std::span<const std::size_t> lengths, std::span<const std::ptrdiff_t> st) {
  NdArray out = NdArray::uninit(Shape(lengths));
  const std::size_t m = lengths.size();
  if (out.size() == 0) return out;
  // Lengths with every repeated axis at 1: the elements read once.
  Shape once(lengths);
  for (std::size_t i = 0; i < m; ++i)
    if (st[i] == 0) once[i] = 1;
  double* p = out.buf.data();
  strided::row_major_copy(a.first(), once, st, p);
  // cur holds an array of lengths once[0..i) followed by lengths[i..m).
  std::size_t block = 1;  // elements per index of axis i (product of lengths after it)
  for (std::size_t i = m; i-- > 0;) {
    const std::size_t d = lengths[i];
    if (once[i] != d) {
      std::size_t prefix = 1;
      for (std::size_t j = 0; j < i; ++j) prefix *= once[j];
      for (std::size_t q = prefix; q-- > 0;) {
        double* dst = p + q * d * block;
        const double* src = p + q * block;
        if (dst != src) std::memmove(dst, src, block * sizeof(double));
        if (block == 1) {
          std::fill(dst + 1, dst + d, dst[0]);
        } else {
          std::size_t have = block, total = d * block;
          while (have < total) {
            const std::size_t n = std::min(have, total - have);
            std::memcpy(dst + have, dst, n * sizeof(double));
            have += n;
          }
        }
      }
    }
    block *= d;
  }
  return out;
}

}  // namespace

NdArray swapaxes(const NdArray& src, std::uint64_t a1, std::uint64_t a2) {
  const std::size_t n = src.ndim();
  if (!(a1 < n && a2 < n))
    value_error("axis out of bounds: arr.ndim=" + std::to_string(n) + ", axis1=" + std::to_string(a1) +
                ", axis2=" + std::to_string(a2));
  NdArray out = shape::storage_copy(src);
  std::swap(out.shape[a1], out.shape[a2]);
  std::swap(out.strides[a1], out.strides[a2]);
  return out;
}

// Fewer than two axes: unchanged. Otherwise the plane of axes 0 and 1 turned
// k & 3 quarter turns counter-clockwise, read in one pass through a view.
NdArray rot90(const NdArray& a, std::int64_t k) {
  if (a.ndim() < 2) value_error("rot90 requires at least 2D array");
  const unsigned turns = static_cast<unsigned>(static_cast<std::uint64_t>(k) & 3u);
  if (turns == 0) return shape::storage_copy(a);
  const std::size_t r = a.shape[0], c = a.shape[1];
  const std::ptrdiff_t s0 = a.strides[0], s1 = a.strides[1];
  Shape sh(a.shape);
  Strides st(a.strides);
  const double* first = a.first();
  const bool empty = a.size() == 0;
  switch (turns) {
    case 1:  // (j, i) <- (i, c - 1 - j)
      sh[0] = c, sh[1] = r, st[0] = -s1, st[1] = s0;
      if (!empty) first += static_cast<std::ptrdiff_t>(c - 1) * s1;
      break;
    case 2:  // (i, j) <- (r - 1 - i, c - 1 - j)
      st[0] = -s0, st[1] = -s1;
      if (!empty) first += static_cast<std::ptrdiff_t>(r - 1) * s0 + static_cast<std::ptrdiff_t>(c - 1) * s1;
      break;
    default:  // (j, i) <- (r - 1 - i, j)
      sh[0] = c, sh[1] = r, st[0] = s1, st[1] = -s0;
      if (!empty) first += static_cast<std::ptrdiff_t>(r - 1) * s0;
      break;
  }
  NdArray out = NdArray::uninit(std::move(sh));
  strided::row_major_copy(first, out.shape, st, out.buf.data());
  return out;
}

NdArray flip(const NdArray& a, std::optional<std::int64_t> axis) {
  Strides st(a.strides);
  const double* first = a.first();
  const bool empty = a.size() == 0;
  auto reverse = [&](std::size_t ax) {
    if (!empty) first += static_cast<std::ptrdiff_t>(a.shape[ax] - 1) * st[ax];
    st[ax] = -st[ax];
  };
  if (!axis) {
    for (std::size_t ax = 0; ax < a.ndim(); ++ax) reverse(ax);
  } else {
    reverse(shape::axis_index(*axis, a.ndim()));
  }
  NdArray out = NdArray::uninit(Shape(a.shape));
  strided::row_major_copy(first, a.shape, st, out.buf.data());
  return out;
}

NdArray roll(const NdArray& a, std::int64_t shift, std::optional<std::int64_t> axis) {
  if (a.ndim() == 0) return shape::storage_copy(a);
  const std::size_t ax = axis ? shape::axis_index(*axis, a.ndim()) : 0;
  NdArray out = NdArray::uninit(Shape(a.shape));
  const std::size_t L = a.shape[ax];
  if (out.size() == 0) return out;
  std::int64_t s = shift % static_cast<std::int64_t>(L);
  if (s < 0) s += static_cast<std::int64_t>(L);
  const std::size_t head = static_cast<std::size_t>(s);
  // Output positions [s, L) along the axis take input [0, L - s); [0, s)
  // take [L - s, L): two strided copies from any layout.
  const Strides rm = row_major_strides(a.shape);
  Shape part(a.shape);
  double* dst = out.buf.data();
  part[ax] = L - head;
  strided::copy(dst + static_cast<std::ptrdiff_t>(head) * rm[ax], rm, a.first(), a.strides, part);
  part[ax] = head;
  if (head) strided::copy(dst, rm, a.first() + static_cast<std::ptrdiff_t>(L - head) * a.strides[ax], a.strides, part);
  return out;
}

NdArray broadcast_to(const NdArray& a, std::span<const std::size_t> lengths) {
  Strides st;
  if (!shape::broadcast_view(a.shape, a.strides, lengths, st) ||
      saturating_count(lengths) > static_cast<std::uint64_t>(PTRDIFF_MAX))
    value_error("Cannot broadcast shape " + shape::text(a.shape) + " to " + shape::text(lengths));
  bool repeated = false;
  const std::size_t lead = lengths.size() - a.ndim();
  for (std::size_t i = 0; i < lengths.size(); ++i)
    if (lengths[i] > 1 && (i < lead || a.shape[i - lead] != lengths[i])) repeated = true;
  if (!repeated) return strided::owned_copy(a.first(), lengths, st);
  // Long rows: one strided copy (rows copied or filled, split across the
  // pool); short rows: the block doubling.
  if (lengths.back() < 64) return broadcast_fill(a, lengths, st);
  NdArray out = NdArray::uninit(Shape(lengths));
  strided::copy(out.first(), out.strides, a.first(), st, lengths);
  return out;
}

}  // namespace trevask::shape
