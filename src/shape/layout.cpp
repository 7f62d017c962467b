#include "shape/layout.hpp"

#include <algorithm>
#include <cstring>

namespace trevask::layout {

void axis_out_of_bounds(long long axis) { value_error("axis " + std::to_string(axis) + " out of bounds"); }

std::uint64_t exact_count(std::span<const std::size_t> lengths) noexcept {
  unsigned __int128 n = 1;
  bool saturated = false;
  for (std::size_t d : lengths) {
    if (d == 0) return 0;
    if (!saturated) {
      n *= d;
      if (n > UINT64_MAX) saturated = true;
    }
  }
  return saturated ? UINT64_MAX : static_cast<std::uint64_t>(n);
}

namespace {

void check_into(const NdArray& a, std::span<const std::size_t> lengths) {
  const std::uint64_t need = exact_count(lengths);
  if (need > static_cast<std::uint64_t>(PTRDIFF_MAX) || need != a.size()) shape_error(ShapeErr::IncompatibleShape);
  if (!a.is_row_major()) shape_error(ShapeErr::IncompatibleLayout);
}

// A view with its length-1 axes dropped and neighbouring axes that step
// through memory as one merged into one.
struct Compact {
  SmallVec<std::size_t> len;
  SmallVec<std::ptrdiff_t> st;
};

Compact compact(std::span<const std::size_t> shape, std::span<const std::ptrdiff_t> strides) {
  Compact c;
  for (std::size_t i = 0; i < shape.size(); ++i) {
    if (shape[i] == 1) continue;
    if (!c.len.empty() && c.st.back() == strides[i] * static_cast<std::ptrdiff_t>(shape[i])) {
      c.len.back() *= shape[i];
      c.st.back() = strides[i];
      continue;
    }
    c.len.push_back(shape[i]);
    c.st.push_back(strides[i]);
  }
  return c;
}

constexpr std::size_t kTile = 64;

// out[i * C + j] = src[i * a + j * b] for i < R, j < C, tile by tile.
void transpose_tiles(const double* src, std::size_t R, std::size_t C, std::ptrdiff_t a, std::ptrdiff_t b,
                     double* out) {
  for (std::size_t ib = 0; ib < R; ib += kTile) {
    const std::size_t ie = std::min(R, ib + kTile);
    for (std::size_t jb = 0; jb < C; jb += kTile) {
      const std::size_t je = std::min(C, jb + kTile);
      for (std::size_t i = ib; i < ie; ++i) {
        const double* s = src + static_cast<std::ptrdiff_t>(i) * a + static_cast<std::ptrdiff_t>(jb) * b;
        double* o = out + i * C + jb;
        const std::size_t n = je - jb;
        for (std::size_t j = 0; j < n; ++j) o[j] = s[static_cast<std::ptrdiff_t>(j) * b];
      }
    }
  }
}

std::ptrdiff_t abs_stride(std::ptrdiff_t s) { return s < 0 ? -s : s; }

}  // namespace

NdArray into_shape(NdArray&& a, Shape lengths) {
  check_into(a, lengths);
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

void gather(const double* first, std::span<const std::size_t> shape, std::span<const std::ptrdiff_t> strides,
            double* out) {
  for (std::size_t d : shape)
    if (d == 0) return;
  Compact c = compact(shape, strides);
  const std::size_t m = c.len.size();
  if (m == 0) {
    *out = *first;
    return;
  }
  const std::size_t L = c.len[m - 1];
  const std::ptrdiff_t s = c.st[m - 1];
  if (s == 1) {
    for_each_base(c.len.span().first(m - 1), c.st.span().first(m - 1), [&](std::ptrdiff_t base) {
      std::memcpy(out, first + base, L * sizeof(double));
      out += L;
    });
    return;
  }
  if (m >= 2 && abs_stride(c.st[m - 2]) < abs_stride(s) && L >= 8 && c.len[m - 2] >= 8) {
    const std::size_t R = c.len[m - 2];
    const std::ptrdiff_t a = c.st[m - 2];
    for_each_base(c.len.span().first(m - 2), c.st.span().first(m - 2), [&](std::ptrdiff_t base) {
      transpose_tiles(first + base, R, L, a, s, out);
      out += R * L;
    });
    return;
  }
  if (s == -1) {
    for_each_base(c.len.span().first(m - 1), c.st.span().first(m - 1), [&](std::ptrdiff_t base) {
      const double* p = first + base;
      for (std::size_t j = 0; j < L; ++j) out[j] = p[-static_cast<std::ptrdiff_t>(j)];
      out += L;
    });
    return;
  }
  for_each_base(c.len.span().first(m - 1), c.st.span().first(m - 1), [&](std::ptrdiff_t base) {
    const double* p = first + base;
    for (std::size_t j = 0; j < L; ++j) out[j] = p[static_cast<std::ptrdiff_t>(j) * s];
    out += L;
  });
}

NdArray gather_array(const double* first, std::span<const std::size_t> shape,
                     std::span<const std::ptrdiff_t> strides) {
  NdArray r = NdArray::uninit(Shape(shape));
  gather(first, shape, strides, r.buf.data());
  return r;
}

Buffer collect_column_major(const NdArray& a) {
  Shape sh(a.shape);
  Strides st(a.strides);
  std::reverse(sh.begin(), sh.end());
  std::reverse(st.begin(), st.end());
  Buffer b = Buffer::uninit(a.size());
  gather(a.first(), sh, st, b.data());
  return b;
}

void scatter(double* first, std::span<const std::size_t> shape, std::span<const std::ptrdiff_t> strides,
             const double* src) {
  for (std::size_t d : shape)
    if (d == 0) return;
  Compact c = compact(shape, strides);
  const std::size_t m = c.len.size();
  if (m == 0) {
    *first = *src;
    return;
  }
  const std::size_t L = c.len[m - 1];
  const std::ptrdiff_t s = c.st[m - 1];
  for_each_base(c.len.span().first(m - 1), c.st.span().first(m - 1), [&](std::ptrdiff_t base) {
    double* p = first + base;
    if (s == 1)
      std::memcpy(p, src, L * sizeof(double));
    else
      for (std::size_t j = 0; j < L; ++j) p[static_cast<std::ptrdiff_t>(j) * s] = src[j];
    src += L;
  });
}

void copy_view(double* dst, std::span<const std::ptrdiff_t> dst_strides, const double* src,
               std::span<const std::ptrdiff_t> src_strides, std::span<const std::size_t> shape) {
  const std::size_t nd = shape.size();
  for (std::size_t d : shape)
    if (d == 0) return;
  if (nd == 0) {
    *dst = *src;
    return;
  }
  const std::size_t L = shape[nd - 1];
  const std::ptrdiff_t ds = dst_strides[nd - 1], ss = src_strides[nd - 1];
  SmallVec<std::size_t> idx(nd - 1, 0);
  std::ptrdiff_t db = 0, sb = 0;
  for (;;) {
    double* d = dst + db;
    const double* s = src + sb;
    if (ds == 1 && ss == 1)
      std::memcpy(d, s, L * sizeof(double));
    else if (ss == 0)
      for (std::size_t j = 0; j < L; ++j) d[static_cast<std::ptrdiff_t>(j) * ds] = *s;
    else
      for (std::size_t j = 0; j < L; ++j) d[static_cast<std::ptrdiff_t>(j) * ds] = s[static_cast<std::ptrdiff_t>(j) * ss];
    std::size_t ax = nd - 1;
    for (;;) {
      if (ax == 0) return;
      --ax;
      if (++idx[ax] < shape[ax]) {
        db += dst_strides[ax];
        sb += src_strides[ax];
        break;
      }
      db -= dst_strides[ax] * static_cast<std::ptrdiff_t>(idx[ax] - 1);
      sb -= src_strides[ax] * static_cast<std::ptrdiff_t>(idx[ax] - 1);
      idx[ax] = 0;
    }
  }
}

void fill_view(double* first, std::span<const std::size_t> shape, std::span<const std::ptrdiff_t> strides, double v) {
  std::ptrdiff_t start;
  std::size_t len;
  if (dense_run(shape, strides, &start, &len)) {
    std::fill(first + start, first + start + len, v);
    return;
  }
  for_each_offset(shape, strides, [&](std::ptrdiff_t off) { first[off] = v; });
}

}  // namespace trevask::layout
