/*
 * Gives arrays new lengths over the same elements, computes broadcast strides and fills strided
 * views. Both into_shape overloads call check_into before changing strides or copying, so a
 * rejected shape leaves the source untouched.
 */
#include "shape/layout.hpp"

#include <algorithm>
#include <cstring>

#include "core/strided.hpp"

namespace trevask::shape {

void axis_out_of_bounds(long long axis) { value_error("axis " + std::to_string(axis) + " out of bounds"); }

namespace {

void check_into(const NdArray& a, std::span<const std::size_t> lengths) {
  const std::uint64_t need = saturating_count(lengths);
  // The element count is checked before the layout, so a wrong count reports IncompatibleShape
  // even for a non-row-major array. Counts above PTRDIFF_MAX are refused so that every offset fits
  // a signed stride.
  if (need > static_cast<std::uint64_t>(PTRDIFF_MAX) || need != a.size()) shape_error(ShapeErr::IncompatibleShape);
  if (!a.is_row_major()) shape_error(ShapeErr::IncompatibleLayout);
}

}  // namespace

NdArray into_shape(NdArray&& a, Shape lengths) {
  check_into(a, lengths);
  // The strides are computed before the lengths are moved out of `lengths`.
  a.strides = row_major_strides(lengths);
  a.shape = std::move(lengths);
  return std::move(a);
}

NdArray into_shape(const NdArray& src, Shape lengths) {
  check_into(src, lengths);
  const std::size_t n = src.size();
  Strides st = row_major_strides(lengths);
  return NdArray(std::move(lengths), std::move(st), 0, Buffer::from(src.first(), n));
}

bool broadcast_view(std::span<const std::size_t> src_shape, std::span<const std::ptrdiff_t> src_strides,
                    std::span<const std::size_t> lengths, Strides& out) {
  const std::size_t n = src_shape.size(), m = lengths.size();
  if (m < n) return false;
  out.resize(m);
  // New leading axes get stride 0. For example, source [3, 1] with strides [s, t] broadcast to [2,
  // 3, 4] gives lead 1 and out = [0, s, 0].
  const std::size_t lead = m - n;
  for (std::size_t i = 0; i < m; ++i) {
    if (i < lead) {
      out[i] = 0;
      continue;
    }
    const std::size_t j = i - lead;
    if (src_shape[j] == lengths[i])
      out[i] = src_strides[j];
    else if (src_shape[j] == 1)
      out[i] = 0;
    else
      return false;
  }
  return true;
}

void fill_view(double* first, std::span<const std::size_t> shape, std::span<const std::ptrdiff_t> strides, double v) {
  std::ptrdiff_t start;
  std::size_t len;
  // When the view covers one contiguous run, possibly starting at a negative offset under reversed
  // strides, a single fill replaces the per-offset walk.
  if (strided::dense_run(shape, strides, &start, &len)) {
    fill_elements(first + start, len, v);
    return;
  }
  strided::for_each_offset(shape, strides, [&](std::ptrdiff_t off) { first[off] = v; });
}

}  // namespace trevask::shape
