// Tuple keys with one item per axis: getitem_multi and setitem_multi.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "core/pool.hpp"
#include "core/strided.hpp"
#include "indexing/indexing.hpp"
#include "indexing/multi.hpp"
#include "indexing/pieces.hpp"
#include "shape/layout.hpp"

namespace trevask::indexing {

using i128 = __int128;

PosVec index_values(const double* data, std::size_t n, std::int64_t L) {
  PosVec out(n);
  std::int64_t* o = out.data();
  gather_for(n, [&](std::size_t b, std::size_t e) {
    for (std::size_t i = b; i < e; ++i) o[i] = plus_len(saturate_i64(data[i]), L);
  });
  return out;
}

// The same from an array in row-major logical order, read in place.
PosVec index_values(const NdArray& a, std::int64_t L) {
  if (a.is_row_major()) return index_values(a.first(), a.size(), L);
  PosVec out(a.size());
  std::int64_t* o = out.data();
  const auto lay = strided::plan<1>(a.shape, {a.strides.data()}, {a.first()});
  const std::ptrdiff_t step = lay.n ? lay.step(0) : 0;
  gather_for(lay.n, [&](std::size_t b, std::size_t e) {
    strided::walk(lay, b, e, [&](std::size_t pos, const double* const* row, std::size_t cnt) {
      const double* q = row[0];
      for (std::size_t t = 0; t < cnt; ++t, q += step) o[pos + t] = plus_len(saturate_i64(*q), L);
    });
  });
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
    std::int64_t* o = sp.list.data();
    gather_for(sp.list.size(), [&](std::size_t b, std::size_t e) {
      i128 p = w.first + static_cast<i128>(b) * w.delta;
      for (std::size_t j = b; j < e; ++j, p += w.delta) o[j] = static_cast<std::int64_t>(p);
    });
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
  gather_for(n, body);
  return out;
}

NdArray outer(const NdArray& a, const std::vector<Spec>& specs) {
  const std::size_t m = specs.size();
  Shape shape;
  for (const Spec& sp : specs) shape.push_back(sp.list.size());
  NdArray out = NdArray::uninit(Shape(shape));
  if (out.size() == 0) return out;
  const double* src = a.first();
  double* const o = out.buf.data();
  if (m == 0) {
    *o = *src;
    return out;
  }
  // offset tables of the axes before the last; the last axis's offsets are
  // computed where they are read
  std::vector<std::vector<std::ptrdiff_t>> off(m - 1);
  for (std::size_t k = 0; k + 1 < m; ++k) {
    const PosVec& pk = specs[k].list;
    off[k].resize(pk.size());
    std::ptrdiff_t* ok = off[k].data();
    const std::ptrdiff_t st = a.strides[k];
    gather_for(pk.size(), [&](std::size_t b, std::size_t e) {
      for (std::size_t j = b; j < e; ++j) ok[j] = static_cast<std::ptrdiff_t>(pk[j]) * st;
    });
  }
  const std::int64_t* last = specs[m - 1].list.data();
  const std::ptrdiff_t lst = a.strides[m - 1];
  const std::size_t L = specs[m - 1].list.size();
  // one run of memory when the offsets step by one
  bool run = true;
  for (std::size_t j = 1; j < L && run; ++j)
    run = static_cast<std::ptrdiff_t>(last[j]) * lst == static_cast<std::ptrdiff_t>(last[j - 1]) * lst + 1;
  // rows along the last axis, the other axes' positions read from their
  // tables; the pool's pieces are runs of elements in row-major order
  const std::span<const std::size_t> row_counts = shape.span().first(m - 1);
  auto body = [&](std::size_t b, std::size_t e) {
    strided::Cursor<0> rows(row_counts, b / L);
    const std::span<const std::size_t> idx = rows.index();
    std::size_t j = b % L;
    for (std::size_t at = b; at < e;) {
      std::ptrdiff_t base = 0;
      for (std::size_t k = 0; k + 1 < m; ++k) base += off[k][idx[k]];
      const double* s = src + base;
      const std::size_t stop = std::min(L, j + (e - at));
      double* w = o + at - j;
      if (run)
        std::memcpy(w + j, s + static_cast<std::ptrdiff_t>(last[j]) * lst, (stop - j) * sizeof(double));
      else
        for (std::size_t t = j; t < stop; ++t) w[t] = s[static_cast<std::ptrdiff_t>(last[t]) * lst];
      at += stop - j;
      j = 0;
      rows.next();
    }
  };
  if (run)
    pool::parallel_for(out.size(), pool::piece_grain(out.size() / L, out.size()) * L, body);
  else
    gather_for(out.size(), body);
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
    const std::int64_t* p = specs[k].list.data();
    const bool inside = all_pieces(specs[k].list.size(), [&](std::size_t b, std::size_t e) {
      bool in = true;
      for (std::size_t j = b; j < e; ++j) in &= static_cast<std::uint64_t>(p[j]) < L;
      return in;
    });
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
// lies inside `a`; others are skipped. Every write stores the same value, so
// the array after the call does not depend on their order or on how often an
// element is reached: work on the pool stores with relaxed atomic stores
// (`shared`), as two pieces may meet at an element.
void setitem_all(NdArray& a, const std::vector<Spec>& specs, double v) {
  const std::size_t m = specs.size();
  const i128 size = static_cast<i128>(a.size());
  double* first = a.first();
  const bool row_major = a.is_row_major();
  auto put = [&](auto shared, i128 o) {
    if (o < 0 || o >= size) return;
    const std::size_t flat = static_cast<std::size_t>(o);
    double& d = first[row_major ? static_cast<std::ptrdiff_t>(flat) : strided::offset_at(a.shape, a.strides, flat)];
    if constexpr (decltype(shared)::value)
      std::atomic_ref<double>(d).store(v, std::memory_order_relaxed);
    else
      d = v;
  };
  const bool pool_on = pool::runs_in_parallel();
  if (m == 0) {
    put(std::false_type{}, 0);
    return;
  }
  for (const Spec& sp : specs)
    if (sp.list.empty()) return;
  // The axes before the last: one value for every combination, so repeated
  // positions write nothing new and each keeps its distinct terms only
  // (lists of repeats stay cheap).
  std::vector<std::vector<i128>> term(m - 1);
  SmallVec<std::size_t> counts(m - 1, 0);
  i128 w = static_cast<i128>(a.shape[m - 1]);
  std::size_t combos_n = 1;
  bool many = false;  // more combinations than a size_t counts
  for (std::size_t k = m - 1; k-- > 0;) {
    const PosVec& pk = specs[k].list;
    std::vector<i128>& t = term[k];
    t.resize(pk.size());
    gather_for(pk.size(), [&](std::size_t b, std::size_t e) {
      for (std::size_t j = b; j < e; ++j) t[j] = static_cast<i128>(pk[j]) * w;
    });
    w *= static_cast<i128>(a.shape[k]);
    std::sort(t.begin(), t.end());
    t.erase(std::unique(t.begin(), t.end()), t.end());
    counts[k] = t.size();
    many |= __builtin_mul_overflow(combos_n, t.size(), &combos_n);
  }
  const PosVec& lastp = specs[m - 1].list;  // the last axis weighs 1
  if (combos_n == 1 && !many) {
    // One combination of the other axes: every last-axis position once.
    i128 base = 0;
    bool huge = false;
    for (std::size_t k = 0; k + 1 < m; ++k) huge |= __builtin_add_overflow(base, term[k][0], &base);
    if (huge) return;
    auto line = [&](auto shared, std::size_t b, std::size_t e) {
      for (std::size_t j = b; j < e; ++j) {
        i128 o;
        if (!__builtin_add_overflow(base, static_cast<i128>(lastp[j]), &o)) put(shared, o);
      }
    };
    if (lastp.size() <= pool::kGatherSplit.serial || !pool_on)
      line(std::false_type{}, 0, lastp.size());
    else
      gather_for(lastp.size(), [&](std::size_t b, std::size_t e) { line(std::true_type{}, b, e); });
    return;
  }
  std::vector<i128> last(lastp.begin(), lastp.end());
  std::sort(last.begin(), last.end());
  last.erase(std::unique(last.begin(), last.end()), last.end());
  // Combinations [b, e) of the other axes in row-major order.
  auto run = [&](auto shared, std::size_t b, std::size_t e) {
    strided::Cursor<0> combos(counts, b);
    const std::span<const std::size_t> idx = combos.index();
    for (std::size_t c = b; c < e; ++c) {
      i128 base = 0;
      bool huge = false;
      for (std::size_t k = 0; k + 1 < m; ++k) huge |= __builtin_add_overflow(base, term[k][idx[k]], &base);
      i128 neg;
      if (!huge && !__builtin_sub_overflow(i128(0), base, &neg)) {
        // only the last-axis terms with 0 <= base + t < size can land
        i128 hi;
        const bool unbounded = __builtin_sub_overflow(size, base, &hi);
        for (auto it = std::lower_bound(last.begin(), last.end(), neg); it != last.end() && (unbounded || *it < hi); ++it)
          put(shared, base + *it);
      }
      if (!combos.next()) return;
    }
  };
  if (many) {
    run(std::false_type{}, 0, SIZE_MAX);  // beyond counting: one walk through every combination
    return;
  }
  std::size_t work;
  if (__builtin_mul_overflow(combos_n, last.size(), &work)) work = SIZE_MAX;
  const std::size_t grain = pool::piece_grain(combos_n, work);
  if (combos_n <= grain || !pool_on)
    run(std::false_type{}, 0, combos_n);
  else
    pool::parallel_for(combos_n, pool::whole_units(grain), [&](std::size_t b, std::size_t e) { run(std::true_type{}, b, e); });
}

}  // namespace

void set_items(NdArray& a, std::span<const std::size_t> shape, const std::vector<Spec>& specs, double v) {
  require_shape(shape, a.shape);
  setitem_all(a, specs, v);
}

}  // namespace trevask::indexing
