// Picking elements by position or condition: ndarray.take, ndarray.put,
// extract and select_zq.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "py/python.hpp"
#include "py/entry_points.hpp"
#include "indexing/positions.hpp"
#include "shape/layout.hpp"

namespace trevask {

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
  const double* idx = row_major_data(indices, itmp);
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
  const double* idx = row_major_data(indices, itmp);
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
  for_each_base(a.shape.span().first(k), a.strides.span().first(k), [&](std::ptrdiff_t base) {
    for (std::size_t j = 0; j < m; ++j) {
      const double* s = src + base + pos[j];
      if (inner == 1)
        *o = *s;
      else if (rm)
        std::memcpy(o, s, inner * sizeof(double));
      else
        gather_row_major(s, inner_shape, inner_st, o);
      o += inner;
    }
  });
  return out;
}

}  // namespace

PyObject* ndarray_take(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Params P{"take", {"indices", "axis"}, 2, "ndarray"};
  return boundary([&] {
    Args a(P, args, nargs, kwnames);
    ReadBorrow b = read_self(self);
    const NdArray& src = array_object(self)->value;
    const NdArray& indices = a.array(0);
    if (a[1] == Py_None) return wrap(take_flat(src, indices));
    const std::int64_t axis = a.i64(1);
    return wrap(take_axis(src, indices, axis));
  });
}

PyObject* ndarray_put(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Params P{"put", {"indices", "values"}, 2, "ndarray"};
  return boundary([&] {
    Args a(P, args, nargs, kwnames);
    WriteBorrow w = write_self(self);
    const NdArray& indices = a.array(0);
    const NdArray& values = a.array(1);
    NdArray& arr = array_object(self)->value;
    const std::int64_t size = static_cast<std::int64_t>(arr.size());
    Buffer itmp, vtmp;
    const double* idx = row_major_data(indices, itmp);
    const double* val = row_major_data(values, vtmp);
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
      return py_none();
    }
    double* dst = arr.first();
    std::size_t cursor = 0;
    for (std::size_t j = 0; j < m; ++j) {
      const std::uint64_t p = position(j);
      if (p < usize) dst[p] = val[cursor];
      if (++cursor == nv) cursor = 0;
    }
    return py_none();
  });
}

PyObject* fn_extract(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Params P{"extract", {"condition", "a"}, 2};
  return boundary([&] {
    Args a(P, args, nargs, kwnames);
    const NdArray& cond = a.array(0);
    const NdArray& src = a.array(1);
    Buffer ctmp, stmp;
    const double* c = row_major_data(cond, ctmp);
    const double* s = row_major_data(src, stmp);
    const std::size_t n = std::min(cond.size(), src.size());
    Buffer out = Buffer::uninit(n);
    std::size_t count = 0;
    double* o = out.data();
    for (std::size_t i = 0; i < n; ++i) {
      o[count] = s[i];
      count += c[i] != 0.0;
    }
    out.truncate(count);
    return wrap(NdArray::vector(std::move(out)));
  });
}

PyObject* fn_select_zq(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Params P{"select_zq", {"condlist", "choicelist", "default"}, 2};
  auto check_list = [](PyObject* o) {
    if (!PyList_Check(o)) type_mismatch(o, "list");
    return o;
  };
  return boundary([&] {
    Args a(P, args, nargs, kwnames);
    PyObject* conds = a.convert(0, check_list);
    PyObject* choices = a.convert(1, check_list);
    const double dflt = a.given(2) ? a.f64(2) : 0.0;
    const Py_ssize_t nc = PyList_Size(conds), nch = PyList_Size(choices);
    if (nc == 0) value_error("condlist must not be empty");
    if (nc != nch) value_error("condlist and choicelist must have the same length");
    std::vector<PyRef> held;
    std::vector<ReadBorrow> borrows;
    std::vector<const NdArray*> arrays;
    held.reserve(static_cast<std::size_t>(2 * nc));
    borrows.reserve(static_cast<std::size_t>(2 * nc));
    for (PyObject* list : {conds, choices})
      for (Py_ssize_t i = 0; i < nc; ++i) {
        held.push_back(PyRef::borrow(PyList_GetItem(list, i)));
        if (!held.back()) throw PyErrorSet{};
        ArrayObject* ao = to_ndarray(held.back().get());
        borrows.emplace_back(ao->access);
        arrays.push_back(&ao->value);
      }
    const std::size_t pairs = static_cast<std::size_t>(nc);
    // The checks of every pair, in order, before any work.
    for (std::size_t m = 0; m < pairs; ++m) {
      if (!arrays[m]->is_row_major()) value_error("Non-contiguous condition array");
      if (!arrays[pairs + m]->is_row_major()) value_error("Non-contiguous choice array");
    }
    NdArray out = NdArray::uninit(Shape(arrays[0]->shape));
    const std::size_t total = out.size();
    double* o = out.buf.data();
    // Block by block, every pair in list order: the block stays in cache.
    constexpr std::size_t kBlock = 2048;
    for (std::size_t b = 0; b < total; b += kBlock) {
      const std::size_t e = std::min(total, b + kBlock);
      std::fill(o + b, o + e, dflt);
      for (std::size_t m = 0; m < pairs; ++m) {
        const NdArray& c = *arrays[m];
        const NdArray& x = *arrays[pairs + m];
        const std::size_t n = std::min({c.size(), e, x.size()});
        if (n > b) blend(o + b, c.first() + b, x.first() + b, n - b);
      }
    }
    return wrap(std::move(out));
  });
}

}  // namespace trevask
