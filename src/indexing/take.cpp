// Picking elements by position or condition: ndarray.take, ndarray.put,
// extract and select_zq.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/strided.hpp"
#include "indexing/indexing.hpp"
#include "shape/layout.hpp"

namespace trevask::indexing {

namespace {

// o[p] = c[p] != 0 ? x[p] : o[p] over [0, n): branch-free, vectorisable.
void blend(double* __restrict o, const double* __restrict c, const double* __restrict x, std::size_t n) {
  for (std::size_t p = 0; p < n; ++p) {
    const double keep = o[p], take = x[p];
    o[p] = c[p] != 0.0 ? take : keep;
  }
}

NdArray take_flat(const NdArray& a, const NdArray& indices) {
  Buffer itmp;
  const double* idx = strided::row_major_read(indices, itmp);
  const std::size_t m = indices.size();
  const std::uint64_t n = a.size();
  Buffer out = Buffer::uninit(m);
  const double* src = a.first();
  if (a.is_row_major()) {
    for (std::size_t j = 0; j < m; ++j) {
      const std::uint64_t u = saturate_u64(idx[j]);
      out[j] = u < n ? src[u] : 0.0;
    }
  } else {
    for (std::size_t j = 0; j < m; ++j) {
      const std::uint64_t u = saturate_u64(idx[j]);
      out[j] = u < n ? src[layout::storage_offset(a, static_cast<std::size_t>(u))] : 0.0;
    }
  }
  return NdArray::vector(std::move(out));
}

NdArray take_axis(const NdArray& a, const NdArray& indices, std::int64_t axis) {
  const std::size_t k = normalize_axis(axis, a.ndim());
  const std::int64_t L = static_cast<std::int64_t>(a.shape[k]);
  Buffer itmp;
  const double* idx = strided::row_major_read(indices, itmp);
  const std::size_t m = indices.size();
  Shape shape(a.shape);
  shape[k] = m;
  NdArray out = NdArray::uninit(Shape(shape));
  if (out.size() == 0) return out;
  if (L == 0) index_error("Index out of bounds");
  std::vector<std::ptrdiff_t> pos(m);
  for (std::size_t j = 0; j < m; ++j) {
    std::int64_t p = saturate_i64(idx[j]);
    if (p < 0) p += L;
    if (p < 0 || p >= L) p = L - 1;
    pos[j] = static_cast<std::ptrdiff_t>(p) * a.strides[k];
  }
  std::span<const std::size_t> inner_shape = a.shape.span().subspan(k + 1);
  std::span<const std::ptrdiff_t> inner_st = a.strides.span().subspan(k + 1);
  std::size_t inner = 1;
  for (std::size_t d : inner_shape) inner *= d;
  double* o = out.buf.data();
  const double* src = a.first();
  const bool rm = a.is_row_major();
  const std::span<const std::size_t> outer = a.shape.span().first(k);
  if (std::find(outer.begin(), outer.end(), std::size_t(0)) != outer.end()) return out;
  strided::Cursor<1> c(outer, {a.strides.span().first(k)});
  do {
    for (std::size_t j = 0; j < m; ++j) {
      const double* s = src + c.off[0] + pos[j];
      if (inner == 1)
        *o = *s;
      else if (rm)
        std::memcpy(o, s, inner * sizeof(double));
      else
        strided::row_major_copy(s, inner_shape, inner_st, o);
      o += inner;
    }
  } while (c.next());
  return out;
}

}  // namespace

NdArray take(const NdArray& a, const NdArray& indices, std::optional<std::int64_t> axis) {
  if (!axis) return take_flat(a, indices);
  return take_axis(a, indices, *axis);
}

void put(NdArray& arr, const NdArray& indices, const NdArray& values) {
  const std::int64_t size = static_cast<std::int64_t>(arr.size());
  Buffer itmp, vtmp;
  const double* idx = strided::row_major_read(indices, itmp);
  const double* val = strided::row_major_read(values, vtmp);
  const std::size_t m = indices.size(), nv = values.size();
  if (!arr.is_row_major()) value_error("put requires contiguous array");
  // Positions: signed, plus size once; below size (as unsigned) is written.
  auto position = [&](std::size_t j) -> std::uint64_t {
    std::int64_t p = saturate_i64(idx[j]);
    if (p < 0) p += size;
    return static_cast<std::uint64_t>(p);
  };
  const std::uint64_t usize = static_cast<std::uint64_t>(size);
  if (nv == 0) {
    for (std::size_t j = 0; j < m; ++j)
      if (position(j) < usize) value_error("put requires non-empty values");
    return;
  }
  double* dst = arr.first();
  std::size_t cursor = 0;
  for (std::size_t j = 0; j < m; ++j) {
    const std::uint64_t p = position(j);
    if (p < usize) dst[p] = val[cursor];
    if (++cursor == nv) cursor = 0;
  }
}

NdArray extract(const NdArray& cond, const NdArray& src) {
  Buffer ctmp, stmp;
  const double* c = strided::row_major_read(cond, ctmp);
  const double* s = strided::row_major_read(src, stmp);
  const std::size_t n = std::min(cond.size(), src.size());
  Buffer out = Buffer::uninit(n);
  std::size_t count = 0;
  double* o = out.data();
  for (std::size_t i = 0; i < n; ++i) {
    o[count] = s[i];
    count += c[i] != 0.0;
  }
  out.truncate(count);
  return NdArray::vector(std::move(out));
}

NdArray select(std::span<const NdArray* const> conds, std::span<const NdArray* const> choices, double dflt) {
  const std::size_t pairs = conds.size();
  // The checks of every pair, in order, before any work.
  for (std::size_t m = 0; m < pairs; ++m) {
    if (!conds[m]->is_row_major()) value_error("Non-contiguous condition array");
    if (!choices[m]->is_row_major()) value_error("Non-contiguous choice array");
  }
  NdArray out = NdArray::uninit(Shape(conds[0]->shape));
  const std::size_t total = out.size();
  double* o = out.buf.data();
  // Block by block, every pair in list order: the block stays in cache.
  constexpr std::size_t kBlock = 2048;
  for (std::size_t b = 0; b < total; b += kBlock) {
    const std::size_t e = std::min(total, b + kBlock);
    std::fill(o + b, o + e, dflt);
    for (std::size_t m = 0; m < pairs; ++m) {
      const NdArray& c = *conds[m];
      const NdArray& x = *choices[m];
      const std::size_t n = std::min({c.size(), e, x.size()});
      if (n > b) blend(o + b, c.first() + b, x.first() + b, n - b);
    }
  }
  return out;
}

}  // namespace trevask::indexing
