// Tuple keys with one item per axis: getitem_multi and setitem_multi.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/pool.hpp"
#include "core/strided.hpp"
#include "indexing/indexing.hpp"
#include "indexing/multi.hpp"
#include "shape/layout.hpp"

namespace trevask::indexing {

using i128 = __int128;

PosVec index_values(const double* data, std::size_t n, std::int64_t L) {
  PosVec out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = plus_len(saturate_i64(data[i]), L);
  return out;
}

// The same from an array in row-major logical order, read in place.
PosVec index_values(const NdArray& a, std::int64_t L) {
  if (a.is_row_major()) return index_values(a.first(), a.size(), L);
  PosVec out(a.size());
  std::int64_t* o = out.data();
  const double* p = a.first();
  strided::for_each_offset(a.shape, a.strides, [&](std::ptrdiff_t off) { *o++ = plus_len(saturate_i64(p[off]), L); });
  return out;
}

void require_shape(std::span<const std::size_t> shape, const Shape& actual) {
  if (!(shape.size() == actual.size() && std::equal(shape.begin(), shape.end(), actual.begin())))
    shape_error(ShapeErr::IncompatibleShape);
}

void complete_key(std::vector<Spec>& specs, std::span<const std::size_t> shape) {
  if (specs.size() > shape.size()) index_error(kIndexOutOfBounds);
  for (std::size_t k = specs.size(); k < shape.size(); ++k) {
    Spec sp;
    sp.kind = Spec::Slice;
    sp.start = 0;
    sp.stop = static_cast<std::int64_t>(shape[k]);
    sp.step = 1;
    specs.push_back(std::move(sp));
  }
}

namespace {

// A slice's positions: step > 0 from start upwards, step < 0 down from
// stop - 1, both within [start, stop); step 0 none.
struct SliceWalk {
  std::uint64_t count = 0;
  std::int64_t first = 0;
  std::int64_t delta = 0;
};

SliceWalk slice_walk(const Spec& sp) {
  SliceWalk w;
  if (sp.step == 0 || sp.start >= sp.stop) return w;
  const std::uint64_t mag = sp.step > 0 ? static_cast<std::uint64_t>(sp.step) : 0 - static_cast<std::uint64_t>(sp.step);
  w.count = positions_below(sp.start, sp.stop, mag);
  w.first = sp.step > 0 ? sp.start : sp.stop - 1;
  w.delta = sp.step;
  return w;
}

}  // namespace

void expand(Spec& sp) {
  if (sp.kind == Spec::Single) {
    sp.list.assign(1, sp.index);
  } else if (sp.kind == Spec::Slice) {
    const SliceWalk w = slice_walk(sp);
    sp.list.resize(static_cast<std::size_t>(w.count));
    i128 p = w.first;
    for (std::uint64_t j = 0; j < w.count; ++j, p += w.delta) sp.list[j] = static_cast<std::int64_t>(p);
  }
}

namespace {

// Integers and slices only: the specs applied from the last axis to the
// first, each step's copy laid out by the owned-copy rule; gathered once into
// the final layout.
NdArray plain_slicing(const NdArray& a, const std::vector<Spec>& specs) {
  const std::size_t n = a.ndim();
  Shape cur_shape(a.shape);
  Strides cur_st(a.strides);
  Shape vshape(a.shape);
  Strides vst(a.strides);
  SmallVec<unsigned char> keep(n, 1);
  const double* first = a.first();
  bool empty = a.size() == 0;
  // `dense`: the current layout is already an owned copy's. A step that keeps
  // the same elements in the same order (an index into a length-1 axis, a full
  // forward slice) leaves it so, and skips the layout test (deep arrays).
  bool dense = false;
  for (std::size_t k = n; k-- > 0;) {
    const Spec& sp = specs[k];
    bool same = false;
    if (sp.kind == Spec::Single) {
      same = a.shape[k] == 1;
      if (sp.index < 0 || sp.index >= static_cast<std::int64_t>(a.shape[k])) index_error(kIndexOutOfBounds);
      if (!empty) first += static_cast<std::ptrdiff_t>(sp.index) * a.strides[k];
      cur_shape.erase(cur_shape.begin() + k);
      cur_st.erase(cur_st.begin() + k);
      keep[k] = 0;
    } else {
      const SliceWalk w = slice_walk(sp);
      const std::size_t c = static_cast<std::size_t>(w.count);
      same = w.first == 0 && c == a.shape[k] && (c <= 1 || w.delta == 1);
      if (c == 0) empty = true;
      if (!empty) first += static_cast<std::ptrdiff_t>(w.first) * a.strides[k];
      vshape[k] = c;
      if (c > 1) {
        vst[k] = static_cast<std::ptrdiff_t>(w.delta) * a.strides[k];
        cur_st[k] = static_cast<std::ptrdiff_t>(w.delta) * cur_st[k];
      }
      cur_shape[k] = c;
    }
    if (same && dense && !empty) continue;
    std::ptrdiff_t start;
    std::size_t len;
    if (!strided::dense_run(cur_shape, cur_st, &start, &len)) cur_st = row_major_strides(cur_shape);
    dense = true;
  }
  Shape src_shape;
  Strides src_st;
  for (std::size_t k = 0; k < n; ++k)
    if (keep[k]) {
      src_shape.push_back(vshape[k]);
      src_st.push_back(vst[k]);
    }
  const std::size_t count = checked_count(cur_shape);
  std::ptrdiff_t start = 0;
  std::size_t len = count;
  strided::dense_run(cur_shape, cur_st, &start, &len);
  NdArray out(Shape(cur_shape), Strides(cur_st), -start, Buffer::uninit(count));
  if (count == 0) return out;
  if (cur_st == row_major_strides(cur_shape))
    strided::row_major_copy(first, src_shape, src_st, out.first());
  else
    strided::copy(out.first(), cur_st, first, src_st, src_shape);
  return out;
}

// Element j at positions (pos[0][j], pos[1][j], ...), on the pool above a
// grain; the workers read only the prepared position lists.
NdArray zipped(const NdArray& a, const std::vector<const std::int64_t*>& pos, std::size_t n) {
  const std::size_t m = pos.size();
  NdArray out = NdArray::uninit(Shape{n});
  double* o = out.buf.data();
  const double* src = a.first();
  const std::ptrdiff_t* st = a.strides.data();
  auto body = [&](std::size_t b, std::size_t e) {
    if (m == 2) {
      const std::int64_t *p0 = pos[0], *p1 = pos[1];
      const std::ptrdiff_t s0 = st[0], s1 = st[1];
      for (std::size_t j = b; j < e; ++j) o[j] = src[p0[j] * s0 + p1[j] * s1];
      return;
    }
    for (std::size_t j = b; j < e; ++j) {
      std::ptrdiff_t p = 0;
      for (std::size_t k = 0; k < m; ++k) p += pos[k][j] * st[k];
      o[j] = src[p];
    }
  };
  pool::parallel_for(n, pool::kElementGrain, body);
  return out;
}

NdArray outer(const NdArray& a, const std::vector<Spec>& specs) {
  const std::size_t m = specs.size();
  Shape shape;
  for (const Spec& sp : specs) shape.push_back(sp.list.size());
  NdArray out = NdArray::uninit(Shape(shape));
  if (out.size() == 0) return out;
  std::vector<std::vector<std::ptrdiff_t>> off(m);
  for (std::size_t k = 0; k < m; ++k) {
    const PosVec& pk = specs[k].list;
    off[k].resize(pk.size());
    for (std::size_t j = 0; j < pk.size(); ++j) off[k][j] = static_cast<std::ptrdiff_t>(pk[j]) * a.strides[k];
  }
  const double* src = a.first();
  double* o = out.buf.data();
  if (m == 0) {
    *o = *src;
    return out;
  }
  const std::vector<std::ptrdiff_t>& last = off[m - 1];
  const std::size_t L = last.size();
  bool run = true;
  for (std::size_t j = 1; j < L && run; ++j) run = last[j] == last[j - 1] + 1;
  // rows along the last axis, the other axes' positions read from their tables
  strided::Cursor<0> rows(shape.span().first(m - 1));
  const std::span<const std::size_t> idx = rows.index();
  do {
    std::ptrdiff_t base = 0;
    for (std::size_t k = 0; k + 1 < m; ++k) base += off[k][idx[k]];
    const double* s = src + base;
    if (run)
      std::memcpy(o, s + last[0], L * sizeof(double));
    else
      for (std::size_t j = 0; j < L; ++j) o[j] = s[last[j]];
    o += L;
  } while (rows.next());
  return out;
}

}  // namespace

NdArray get_items(const NdArray& a, std::vector<Spec>& specs) {
  const std::size_t n = specs.size();
  bool all_single = true, any_list = false, any_slice = false, any_multi = false;
  for (const Spec& sp : specs) {
    all_single &= sp.kind == Spec::Single;
    any_list |= sp.kind == Spec::List;
    any_slice |= sp.kind == Spec::Slice;
    any_multi |= sp.multi;
  }
  if (all_single) {
    std::ptrdiff_t off;
    if (!strided::index_offset(a.shape, a.strides, n, false, [&](std::size_t k) { return specs[k].index; }, &off))
      index_error(kIndexOutOfBounds);
    return NdArray::scalar(a.first()[off]);
  }
  if (!any_list) return plain_slicing(a, specs);
  for (std::size_t k = 0; k < n; ++k) {
    expand(specs[k]);
    const std::uint64_t L = a.shape[k];
    bool inside = true;
    for (std::int64_t p : specs[k].list) inside &= static_cast<std::uint64_t>(p) < L;
    if (!inside) index_error(kIndexOutOfBounds);
  }
  if (!any_slice && !any_multi && n >= 2) {
    const std::size_t len0 = specs[0].list.size();
    bool equal = true;
    for (const Spec& sp : specs) equal &= sp.list.size() == len0;
    if (equal) {
      std::vector<const std::int64_t*> pos;
      for (const Spec& sp : specs) pos.push_back(sp.list.data());
      return zipped(a, pos, len0);
    }
  }
  return outer(a, specs);
}

namespace {

// Writes v at every combination whose flat position by `shape`'s weights
// lies inside `a`; others are skipped.
void setitem_all(NdArray& a, const std::vector<Spec>& specs, double v) {
  const std::size_t m = specs.size();
  const i128 size = static_cast<i128>(a.size());
  double* first = a.first();
  const bool row_major = a.is_row_major();
  auto put = [&](i128 o) {
    if (o < 0 || o >= size) return;
    const std::size_t flat = static_cast<std::size_t>(o);
    first[row_major ? static_cast<std::ptrdiff_t>(flat) : strided::offset_at(a.shape, a.strides, flat)] = v;
  };
  if (m == 0) {
    put(0);
    return;
  }
  for (const Spec& sp : specs)
    if (sp.list.empty()) return;
  std::vector<std::vector<i128>> term(m);
  i128 w = 1;
  for (std::size_t k = m; k-- > 0;) {
    const PosVec& pk = specs[k].list;
    term[k].resize(pk.size());
    for (std::size_t j = 0; j < pk.size(); ++j) term[k][j] = static_cast<i128>(pk[j]) * w;
    w *= static_cast<i128>(a.shape[k]);
    // One value for every combination: repeated positions write nothing new,
    // so each axis keeps its distinct terms only (lists of repeats stay cheap).
    std::sort(term[k].begin(), term[k].end());
    term[k].erase(std::unique(term[k].begin(), term[k].end()), term[k].end());
  }
  SmallVec<std::size_t> counts(m - 1, 0);
  for (std::size_t k = 0; k + 1 < m; ++k) counts[k] = term[k].size();
  strided::Cursor<0> combos(counts);
  const std::span<const std::size_t> idx = combos.index();
  const std::vector<i128>& last = term[m - 1];
  do {
    i128 base = 0;
    bool huge = false;
    for (std::size_t k = 0; k + 1 < m; ++k) huge |= __builtin_add_overflow(base, term[k][idx[k]], &base);
    i128 neg;
    if (!huge && !__builtin_sub_overflow(i128(0), base, &neg)) {
      // only the last-axis terms with 0 <= base + t < size can land
      i128 hi;
      const bool unbounded = __builtin_sub_overflow(size, base, &hi);
      for (auto it = std::lower_bound(last.begin(), last.end(), neg); it != last.end() && (unbounded || *it < hi); ++it)
        put(base + *it);
    }
  } while (combos.next());
}

}  // namespace

void set_items(NdArray& a, std::span<const std::size_t> shape, const std::vector<Spec>& specs, double v) {
  require_shape(shape, a.shape);
  setitem_all(a, specs, v);
}

}  // namespace trevask::indexing
