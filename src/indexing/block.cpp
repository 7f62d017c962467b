// Block and scalar reads (tuple_getitem, getitem_scalar) with keys already
// resolved by the package's Python layer.
#include <cstdint>

#include "core/strided.hpp"
#include "indexing/indexing.hpp"

namespace trevask::indexing {

namespace {

using i128 = __int128;

// Sums of position x weight terms; any term or partial sum beyond the 128-bit
// range marks the sum as outside every array.
struct Offset {
  i128 v = 0;
  bool huge = false;
  void add(i128 p, i128 w) {
    i128 t;
    if (__builtin_mul_overflow(p, w, &t) || __builtin_add_overflow(v, t, &v)) huge = true;
  }
};

}  // namespace

NdArray read_block(const NdArray& a, std::span<const Range> ranges) {
  const std::size_t n = a.ndim();
  if (ranges.size() != n) value_error("tuple length must match ndim");
  if (n == 0) return NdArray::scalar(*a.first());
  // Counts, positions' first and last, all exact.
  Shape counts(n);
  SmallVec<std::int64_t> steps(n);
  bool empty = false;
  for (std::size_t k = 0; k < n; ++k) {
    const Range& r = ranges[k];
    const std::int64_t s = r.step < 1 ? 1 : r.step;
    steps[k] = s;
    const std::uint64_t c = positions_below(r.start, r.stop, static_cast<std::uint64_t>(s));
    counts[k] = c;
    empty |= c == 0;
  }
  if (empty) return NdArray::zeros(std::move(counts));
  // Row-major weights of a; offsets grow with every position.
  SmallVec<i128> w(n);
  i128 acc = 1;
  for (std::size_t k = n; k-- > 0;) {
    w[k] = acc;
    acc *= static_cast<i128>(a.shape[k]);
  }
  Offset lo, hi;
  bool inside_axes = true;
  for (std::size_t k = 0; k < n; ++k) {
    const i128 first = ranges[k].start;
    const i128 last = first + static_cast<i128>(counts[k] - 1) * steps[k];
    lo.add(first, w[k]);
    hi.add(last, w[k]);
    inside_axes &= first >= 0 && last < static_cast<i128>(a.shape[k]);
  }
  const i128 N = static_cast<i128>(a.size());
  if (lo.huge || hi.huge || lo.v < 0 || hi.v >= N) shape_error(ShapeErr::IncompatibleShape);
  NdArray out = NdArray::uninit(Shape(counts));
  Strides st(n);
  if (a.is_row_major()) {
    for (std::size_t k = 0; k < n; ++k)
      st[k] = counts[k] > 1 ? static_cast<std::ptrdiff_t>(steps[k] * static_cast<std::int64_t>(w[k])) : 0;
    strided::row_major_copy(a.first() + static_cast<std::ptrdiff_t>(lo.v), counts, st, out.buf.data());
  } else if (inside_axes) {
    std::ptrdiff_t base = 0;
    for (std::size_t k = 0; k < n; ++k) {
      base += static_cast<std::ptrdiff_t>(ranges[k].start) * a.strides[k];
      st[k] = counts[k] > 1 ? static_cast<std::ptrdiff_t>(steps[k]) * a.strides[k] : 0;
    }
    strided::row_major_copy(a.first() + base, counts, st, out.buf.data());
  } else {
    // Positions past their axis: read by row-major offset.
    Buffer flat = strided::row_major_copy(a);
    for (std::size_t k = 0; k < n; ++k)
      st[k] = counts[k] > 1 ? static_cast<std::ptrdiff_t>(steps[k] * static_cast<std::int64_t>(w[k])) : 0;
    strided::row_major_copy(flat.data() + static_cast<std::ptrdiff_t>(lo.v), counts, st, out.buf.data());
  }
  return out;
}

double read_scalar(const NdArray& src, std::span<const std::int64_t> idx) {
  if (idx.size() > src.ndim()) index_error(kIndexOutOfBounds);
  std::ptrdiff_t off;
  if (!strided::index_offset(src.shape, src.strides, idx.size(), true, [&](std::size_t j) { return idx[j]; }, &off))
    index_error(kIndexOutOfBounds);
  return src.first()[off];
}

}  // namespace trevask::indexing
