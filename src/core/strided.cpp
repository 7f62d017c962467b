#include "core/strided.hpp"

#include <algorithm>

namespace trevask::strided {

namespace {

// n elements along one axis.
inline void copy_line(double* d, std::ptrdiff_t ds, const double* s, std::ptrdiff_t ss, std::size_t n) {
  if (ds == 1) {
    if (ss == 1) {
      copy_run(d, s, n);
    } else if (ss == -1) {
      for (std::size_t j = 0; j < n; ++j) d[j] = s[-static_cast<std::ptrdiff_t>(j)];
    } else if (ss == 0) {
      std::fill(d, d + n, *s);
    } else {
      for (std::size_t j = 0; j < n; ++j) d[j] = s[static_cast<std::ptrdiff_t>(j) * ss];
    }
    return;
  }
  if (ss == 1) {
    for (std::size_t j = 0; j < n; ++j) d[static_cast<std::ptrdiff_t>(j) * ds] = s[j];
    return;
  }
  for (std::size_t j = 0; j < n; ++j) d[static_cast<std::ptrdiff_t>(j) * ds] = s[static_cast<std::ptrdiff_t>(j) * ss];
}

// Rows [lo, hi) of the tile pair's outer axis t (where the source steps by
// one) by every index of the inner axis (where the destination does).
void copy_tiles(double* d, const double* s, std::ptrdiff_t t_ds, std::ptrdiff_t t_ss, std::size_t in_len,
                std::ptrdiff_t in_ss, std::size_t lo, std::size_t hi) {
  for_each_tile(lo, hi, in_len, [&](std::size_t i0, std::size_t i1, std::size_t j0, std::size_t j1) {
    for (std::size_t a = i0; a < i1; ++a) {
      double* dr = d + static_cast<std::ptrdiff_t>(a) * t_ds;
      const double* sr = s + static_cast<std::ptrdiff_t>(a) * t_ss;
      for (std::size_t i = j0; i < j1; ++i) dr[i] = sr[static_cast<std::ptrdiff_t>(i) * in_ss];
    }
  });
}

// The copy of layout p (view 0 the destination, view 1 the source) with its
// first axis restricted to [lo, hi). The last axis (or, for a tile pair, the
// last two) is copied by the kernels, the axes before it walked by a cursor.
void copy_nest(double* dst, const Layout<2>& p, std::size_t lo, std::size_t hi) {
  const double* src = p.first[1];
  const std::size_t m = p.ndim();
  const auto& len = p.len;
  const auto& ds = p.s[0];
  const auto& ss = p.s[1];
  const std::size_t in = m - 1;
  const std::size_t kern = p.swapped ? 2 : 1;
  if (m == 1) {
    copy_line(dst + static_cast<std::ptrdiff_t>(lo) * ds[in], ds[in], src + static_cast<std::ptrdiff_t>(lo) * ss[in],
              ss[in], hi - lo);
    return;
  }
  if (m == 2 && p.swapped) {
    copy_tiles(dst, src, ds[0], ss[0], len[in], ss[in], lo, hi);
    return;
  }
  const std::size_t rest = m - kern - 1;
  if (rest == 0 && !p.swapped) {  // rows along one outer axis
    for (std::size_t i0 = lo; i0 < hi; ++i0)
      copy_line(dst + static_cast<std::ptrdiff_t>(i0) * ds[0], ds[in], src + static_cast<std::ptrdiff_t>(i0) * ss[0],
                ss[in], len[in]);
    return;
  }
  // The axes after the first and before the kernel's.
  const std::span<const std::size_t> rlen(len.data() + 1, rest);
  const std::span<const std::ptrdiff_t> rst[2] = {{ds.data() + 1, rest}, {ss.data() + 1, rest}};
  for (std::size_t i0 = lo; i0 < hi; ++i0) {
    double* d0 = dst + static_cast<std::ptrdiff_t>(i0) * ds[0];
    const double* s0 = src + static_cast<std::ptrdiff_t>(i0) * ss[0];
    Cursor<2> c(rlen, rst);
    do {
      double* d = d0 + c.off[0];
      const double* s = s0 + c.off[1];
      if (p.swapped)
        copy_tiles(d, s, ds[m - 2], ss[m - 2], len[in], ss[in], 0, len[m - 2]);
      else
        copy_line(d, ds[in], s, ss[in], len[in]);
    } while (c.next());
  }
}

}  // namespace

void copy(double* dst, std::span<const std::ptrdiff_t> dst_strides, const double* src,
          std::span<const std::ptrdiff_t> src_strides, std::span<const std::size_t> shape) {
  TV_ASSERT(dst_strides.size() == shape.size() && src_strides.size() == shape.size());
  const Layout<2> p = plan<2>(shape, {dst_strides.data(), src_strides.data()}, {dst, src}, Order::unit_stride_last);
  if (p.n == 0) return;
  if (p.n == 1) {
    *dst = *src;
    return;
  }
  // Large copies are split along the outermost axis.
  const std::size_t n0 = p.len[0];
  if (p.n < pool::kPieceSerialBelow) {
    copy_nest(dst, p, 0, n0);
    return;
  }
  pool::parallel_for(n0, pool::whole_units(pool::piece_grain(n0, p.n)), [&](std::size_t lo, std::size_t hi) { copy_nest(dst, p, lo, hi); });
}

bool dense_run(std::span<const std::size_t> shape, std::span<const std::ptrdiff_t> strides, std::ptrdiff_t* start,
               std::size_t* len) noexcept {
  // Axes of length > 1 ordered by |stride|; each |stride| must equal the
  // product of the lengths of the axes before it.
  SmallVec<std::size_t> axes;
  std::size_t count = 1;
  for (std::size_t i = 0; i < shape.size(); ++i) {
    if (shape[i] == 0) {
      *start = 0;
      *len = 0;
      return true;
    }
    count *= shape[i];
    if (shape[i] > 1) axes.push_back(i);
  }
  std::sort(axes.begin(), axes.end(), [&](std::size_t a, std::size_t b) {
    std::ptrdiff_t sa = strides[a] < 0 ? -strides[a] : strides[a];
    std::ptrdiff_t sb = strides[b] < 0 ? -strides[b] : strides[b];
    return sa < sb;
  });
  std::ptrdiff_t expect = 1;
  std::ptrdiff_t lo = 0;
  for (std::size_t a : axes) {
    std::ptrdiff_t s = strides[a];
    std::ptrdiff_t as = s < 0 ? -s : s;
    if (as != expect) return false;
    if (s < 0) lo += s * static_cast<std::ptrdiff_t>(shape[a] - 1);
    expect *= static_cast<std::ptrdiff_t>(shape[a]);
  }
  *start = lo;
  *len = count;
  return true;
}

NdArray owned_copy(const double* first, std::span<const std::size_t> shape, std::span<const std::ptrdiff_t> strides) {
  std::ptrdiff_t start;
  std::size_t len;
  if (dense_run(shape, strides, &start, &len)) {
    return NdArray(Shape(shape), Strides(strides), -start, Buffer::from(first + start, len));
  }
  Shape sh(shape);
  std::size_t n = checked_count(sh);
  Buffer b = Buffer::uninit(n);
  row_major_copy(first, shape, strides, b.data());
  return NdArray::from_shape_vec(std::move(sh), std::move(b));
}

void row_major_copy(const double* first, std::span<const std::size_t> shape, std::span<const std::ptrdiff_t> strides,
                    double* out) {
  const Strides rm = row_major_strides(shape);
  copy(out, rm, first, strides, shape);
}

Buffer row_major_copy(const NdArray& a) {
  std::size_t n = a.size();
  if (a.is_row_major()) return Buffer::from(a.first(), n);
  Buffer b = Buffer::uninit(n);
  row_major_copy(a.first(), a.shape, a.strides, b.data());
  return b;
}

}  // namespace trevask::strided
