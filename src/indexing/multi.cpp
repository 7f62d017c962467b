// Tuple keys with one item per axis: getitem_multi and setitem_multi.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/pool.hpp"
#include "py/entry_points.hpp"
#include "py/python.hpp"
#include "indexing/positions.hpp"
#include "shape/layout.hpp"

namespace trevask {

namespace {

using i128 = __int128;

struct Spec {
  enum Kind : std::uint8_t { Single, List, Slice } kind = Single;
  bool multi = false;  // a list from data of two or more dimensions
  std::int64_t index = 0;
  std::int64_t start = 0, stop = 0, step = 1;
  PosVec list;
};

std::vector<std::size_t> to_lengths(PyObject* o) { return to_u64_list(o); }

bool same_shape(const std::vector<std::size_t>& s, const Shape& t) {
  return s.size() == t.size() && std::equal(s.begin(), s.end(), t.begin());
}

std::int64_t plus_len(std::int64_t v, std::int64_t L) { return v < 0 ? v + L : v; }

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
  for_each_offset(a.shape, a.strides, [&](std::ptrdiff_t off) { *o++ = plus_len(saturate_i64(p[off]), L); });
  return out;
}

bool type_named_bool(PyObject* item) {
  if (PyBool_Check(item)) return true;
  PyRef name = PyRef::check(PyType_GetName(Py_TYPE(item)));
  Py_ssize_t n = 0;
  const char* s = PyUnicode_AsUTF8AndSize(name.get(), &n);
  if (!s) throw PyErrorSet{};
  return n == 4 && std::memcmp(s, "bool", 4) == 0;
}

Spec parse_list(PyObject* list, std::int64_t L) {
  Spec sp;
  sp.kind = Spec::List;
  if (PyList_Size(list) == 0) return sp;
  bool all_bool = true;
  for (Py_ssize_t i = 0; i < PyList_Size(list); ++i) {
    PyRef item = PyRef::borrow(PyList_GetItem(list, i));
    if (!type_named_bool(item.get())) {
      all_bool = false;
      break;
    }
  }
  if (all_bool) {
    for (Py_ssize_t i = 0; i < PyList_Size(list); ++i) {
      PyRef item = PyRef::borrow(PyList_GetItem(list, i));
      const int t = PyObject_IsTrue(item.get());
      if (t < 0) throw PyErrorSet{};
      if (t) sp.list.push_back(i);
    }
    return sp;
  }
  bool all_int = true;
  for (Py_ssize_t i = 0; i < PyList_Size(list); ++i) {
    PyRef item = PyRef::borrow(PyList_GetItem(list, i));
    const long long v = PyLong_AsLongLong(item.get());
    if (v == -1 && PyErr_Occurred()) {
      PyErr_Clear();
      all_int = false;
      break;
    }
    sp.list.push_back(plus_len(v, L));
  }
  if (all_int) return sp;
  FlatData fd = python_to_flat_data(list);
  sp.list = index_values(fd.data.data(), fd.data.size(), L);
  sp.multi = fd.shape.size() >= 2;
  return sp;
}

std::int64_t slice_part(PyObject* s, const char* name, std::int64_t dflt) {
  PyRef v = PyRef::check(PyObject_GetAttrString(s, name));
  if (v.get() == Py_None) return dflt;
  return to_i64(v.get());
}

Spec parse_item(PyObject* item, std::int64_t L) {
  Spec sp;
  std::int64_t v;
  if (!PySlice_Check(item) && try_index_i64(item, &v)) {  // a slice is never an integer
    sp.index = plus_len(v, L);
    return sp;
  }
  if (PyList_Check(item)) return parse_list(item, L);
  if (is_ndarray(item)) {
    ArrayObject* ao = array_object(item);
    ReadBorrow b(ao->access);
    sp.kind = Spec::List;
    sp.list = index_values(ao->value, L);
    sp.multi = ao->value.ndim() >= 2;
    return sp;
  }
  if (PySlice_Check(item)) {
    sp.kind = Spec::Slice;
    std::int64_t start = slice_part(item, "start", 0);
    std::int64_t stop = slice_part(item, "stop", L);
    sp.step = slice_part(item, "step", 1);
    auto clamp = [&](std::int64_t v) { return v < 0 ? std::max<std::int64_t>(v + L, 0) : std::min(v, L); };
    sp.start = clamp(start);
    sp.stop = clamp(stop);
    return sp;
  }
  PyRef name = PyRef::check(PyType_GetName(Py_TYPE(item)));
  Py_ssize_t n = 0;
  const char* s = PyUnicode_AsUTF8AndSize(name.get(), &n);
  if (!s) throw PyErrorSet{};
  type_error("Unsupported index type: " + std::string(s, static_cast<std::size_t>(n)));
}

// The parsed key, completed with whole-axis slices for missing trailing axes.
// A key longer than `shape` is refused.
std::vector<Spec> parse_key(PyObject* key, const std::vector<std::size_t>& shape) {
  std::vector<Spec> specs;
  for (Py_ssize_t i = 0; i < PyTuple_Size(key); ++i) {
    const std::size_t k = static_cast<std::size_t>(i);
    const std::int64_t L = k < shape.size() ? static_cast<std::int64_t>(shape[k]) : 0;
    PyRef item = PyRef::borrow(PyTuple_GetItem(key, i));
    specs.push_back(parse_item(item.get(), L));
  }
  if (specs.size() > shape.size()) index_error("Index out of bounds");
  for (std::size_t k = specs.size(); k < shape.size(); ++k) {
    Spec sp;
    sp.kind = Spec::Slice;
    sp.start = 0;
    sp.stop = static_cast<std::int64_t>(shape[k]);
    sp.step = 1;
    specs.push_back(std::move(sp));
  }
  return specs;
}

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
  const std::uint64_t span = static_cast<std::uint64_t>(sp.stop - sp.start);
  const std::uint64_t mag = sp.step > 0 ? static_cast<std::uint64_t>(sp.step) : 0 - static_cast<std::uint64_t>(sp.step);
  w.count = span / mag + (span % mag != 0);
  w.first = sp.step > 0 ? sp.start : sp.stop - 1;
  w.delta = sp.step;
  return w;
}

// Gives every spec its expanded positions in `list`.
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
      if (sp.index < 0 || sp.index >= static_cast<std::int64_t>(a.shape[k])) index_error("Index out of bounds");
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
    if (!dense_run(cur_shape, cur_st, &start, &len)) cur_st = row_major_strides(cur_shape);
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
  dense_run(cur_shape, cur_st, &start, &len);
  NdArray out(Shape(cur_shape), Strides(cur_st), -start, Buffer::uninit(count));
  if (count == 0) return out;
  if (cur_st == row_major_strides(cur_shape))
    gather_row_major(first, src_shape, src_st, out.first());
  else
    copy_strided(out.first(), cur_st, first, src_st, src_shape);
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
  SmallVec<std::size_t> idx(m - 1, 0);
  for (;;) {
    std::ptrdiff_t base = 0;
    for (std::size_t k = 0; k + 1 < m; ++k) base += off[k][idx[k]];
    const double* s = src + base;
    if (run)
      std::memcpy(o, s + last[0], L * sizeof(double));
    else
      for (std::size_t j = 0; j < L; ++j) o[j] = s[last[j]];
    o += L;
    std::size_t ax = m - 1;
    for (;;) {
      if (ax == 0) return out;
      --ax;
      if (++idx[ax] < shape[ax]) break;
      idx[ax] = 0;
    }
  }
}

NdArray getitem_multi(const NdArray& a, std::vector<Spec>& specs) {
  const std::size_t n = specs.size();
  bool all_single = true, any_list = false, any_slice = false, any_multi = false;
  for (const Spec& sp : specs) {
    all_single &= sp.kind == Spec::Single;
    any_list |= sp.kind == Spec::List;
    any_slice |= sp.kind == Spec::Slice;
    any_multi |= sp.multi;
  }
  if (all_single) {
    std::ptrdiff_t off = 0;
    for (std::size_t k = 0; k < n; ++k) {
      if (specs[k].index < 0 || specs[k].index >= static_cast<std::int64_t>(a.shape[k]))
        index_error("Index out of bounds");
      off += static_cast<std::ptrdiff_t>(specs[k].index) * a.strides[k];
    }
    return NdArray::scalar(a.first()[off]);
  }
  if (!any_list) return plain_slicing(a, specs);
  for (std::size_t k = 0; k < n; ++k) {
    expand(specs[k]);
    const std::uint64_t L = a.shape[k];
    bool inside = true;
    for (std::int64_t p : specs[k].list) inside &= static_cast<std::uint64_t>(p) < L;
    if (!inside) index_error("Index out of bounds");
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
    first[row_major ? static_cast<std::ptrdiff_t>(flat) : layout::storage_offset(a, flat)] = v;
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
  SmallVec<std::size_t> idx(m - 1, 0);
  const std::vector<i128>& last = term[m - 1];
  for (;;) {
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
    std::size_t ax = m - 1;
    for (;;) {
      if (ax == 0) return;
      --ax;
      if (++idx[ax] < term[ax].size()) break;
      idx[ax] = 0;
    }
  }
}

}  // namespace

PyObject* fn_getitem_multi(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Params P{"getitem_multi", {"a", "key", "shape"}, 3};
  return boundary([&] {
    Args a(P, args, nargs, kwnames);
    const NdArray& src = a.array(0);
    PyObject* key = a[1];
    if (!PyTuple_Check(key)) type_mismatch(key, "tuple");
    const std::vector<std::size_t> shape = a.convert(2, to_lengths);
    if (!same_shape(shape, src.shape)) shape_error(ShapeErr::IncompatibleShape);
    std::vector<Spec> specs = parse_key(key, shape);
    return wrap(getitem_multi(src, specs));
  });
}

PyObject* fn_setitem_multi(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Params P{"setitem_multi", {"a", "key", "shape", "value"}, 4};
  return boundary([&] {
    Args a(P, args, nargs, kwnames);
    ArrayObject* ao = a.convert(0, to_ndarray);
    PyObject* key = a[1];
    if (!PyTuple_Check(key)) type_mismatch(key, "tuple");
    const std::vector<std::size_t> shape = a.convert(2, to_lengths);
    if (!same_shape(shape, ao->value.shape)) shape_error(ShapeErr::IncompatibleShape);
    std::vector<Spec> specs = parse_key(key, shape);
    for (Spec& sp : specs) expand(sp);
    PyObject* value = a[3];
    double v = PyFloat_AsDouble(value);
    if (v == -1.0 && PyErr_Occurred()) {
      PyErr_Clear();
      if (value == Py_True)
        v = 1.0;
      else if (value == Py_False)
        v = 0.0;
      else
        type_error("Unsupported value type for assignment");
    }
    WriteBorrow w(ao->access);
    NdArray& arr = ao->value;
    if (!same_shape(shape, arr.shape)) shape_error(ShapeErr::IncompatibleShape);
    setitem_all(arr, specs, v);
    return py_none();
  });
}

}  // namespace trevask
