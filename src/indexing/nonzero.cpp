// Positions of the non-zero elements (NaN counts, -0.0 does not), in five
// result forms.
#include <cstdint>
#include <vector>

#include "py/python.hpp"
#include "py/entry_points.hpp"
#include "shape/layout.hpp"

namespace trevask {

namespace {

std::size_t count_nonzero(const NdArray& a) {
  std::size_t count = 0;
  if (a.is_row_major()) {
    const double* p = a.first();
    const std::size_t n = a.size();
    for (std::size_t i = 0; i < n; ++i) count += p[i] != 0.0;
    return count;
  }
  const double* p = a.first();
  for_each_offset(a.shape, a.strides, [&](std::ptrdiff_t off) { count += p[off] != 0.0; });
  return count;
}

// f(flat position, coordinates) for every non-zero element in row-major
// order; rank >= 1.
template <class F>
void for_each_nonzero(const NdArray& a, F&& f) {
  const std::size_t n = a.ndim();
  if (a.size() == 0) return;
  const std::size_t L = a.shape[n - 1];
  const std::ptrdiff_t s = a.strides[n - 1];
  SmallVec<std::size_t> idx(n, 0);
  const double* p = a.first();
  std::size_t flat = 0;
  Odometer<1> rows(a.shape.span().first(n - 1), {a.strides.span().first(n - 1)});
  do {
    std::copy(rows.index().begin(), rows.index().end(), idx.begin());
    const double* row = p + rows.off[0];
    for (std::size_t j = 0; j < L; ++j)
      if (row[static_cast<std::ptrdiff_t>(j) * s] != 0.0) {
        idx[n - 1] = j;
        f(flat + j, idx.data());
      }
    flat += L;
  } while (rows.next());
}

// Per-axis coordinate lists (one list, [0] or empty, for a 0-d array).
std::vector<std::vector<std::size_t>> nonzero_indices(const NdArray& a) {
  if (a.ndim() == 0) {
    std::vector<std::vector<std::size_t>> r(1);
    if (*a.first() != 0.0) r[0].push_back(0);
    return r;
  }
  const std::size_t n = a.ndim(), N = count_nonzero(a);
  std::vector<std::vector<std::size_t>> r(n);
  for (auto& v : r) v.reserve(N);
  for_each_nonzero(a, [&](std::size_t, const std::size_t* idx) {
    for (std::size_t k = 0; k < n; ++k) r[k].push_back(idx[k]);
  });
  return r;
}

PyObject* nonzero_lists(const NdArray& a) {
  const auto idx = nonzero_indices(a);
  PyRef out = PyRef::check(PyList_New(static_cast<Py_ssize_t>(idx.size())));
  for (std::size_t k = 0; k < idx.size(); ++k) {
    PyRef lst = PyRef::check(PyList_New(static_cast<Py_ssize_t>(idx[k].size())));
    for (std::size_t j = 0; j < idx[k].size(); ++j) {
      PyObject* v = PyLong_FromSize_t(idx[k][j]);
      if (!v) throw PyErrorSet{};
      PyList_SetItem(lst.get(), static_cast<Py_ssize_t>(j), v);
    }
    PyList_SetItem(out.get(), static_cast<Py_ssize_t>(k), lst.release());
  }
  return out.release();
}

}  // namespace

PyObject* fn_nonzero(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Params P{"nonzero", {"a"}, 1};
  return boundary([&] {
    Args a(P, args, nargs, kwnames);
    return nonzero_lists(a.array(0));
  });
}

PyObject* ndarray_nonzero(PyObject* self, PyObject*) {
  return boundary([&] {
    ReadBorrow b = read_self(self);
    return nonzero_lists(array_object(self)->value);
  });
}

PyObject* fn_nonzero_arrs(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Params P{"nonzero_arrs", {"a"}, 1};
  return boundary([&] {
    Args a(P, args, nargs, kwnames);
    const auto idx = nonzero_indices(a.array(0));
    PyRef out = PyRef::check(PyList_New(static_cast<Py_ssize_t>(idx.size())));
    for (std::size_t k = 0; k < idx.size(); ++k) {
      Buffer b = Buffer::uninit(idx[k].size());
      for (std::size_t j = 0; j < idx[k].size(); ++j) b[j] = static_cast<double>(idx[k][j]);
      PyList_SetItem(out.get(), static_cast<Py_ssize_t>(k), wrap(NdArray::vector(std::move(b))));
    }
    return out.release();
  });
}

PyObject* fn_argwhere(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Params P{"argwhere", {"a"}, 1};
  return boundary([&] {
    Args a(P, args, nargs, kwnames);
    const NdArray& src = a.array(0);
    const std::size_t n = src.ndim();
    if (n == 0) return wrap(NdArray::zeros(Shape{*src.first() != 0.0 ? 1u : 0u, 0}));
    const std::size_t N = count_nonzero(src);
    NdArray out = NdArray::uninit(Shape{N, n});
    double* o = out.buf.data();
    for_each_nonzero(src, [&](std::size_t, const std::size_t* idx) {
      for (std::size_t k = 0; k < n; ++k) *o++ = static_cast<double>(idx[k]);
    });
    return wrap(std::move(out));
  });
}

PyObject* fn_flatnonzero(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Params P{"flatnonzero", {"a"}, 1};
  return boundary([&] {
    Args a(P, args, nargs, kwnames);
    const NdArray& src = a.array(0);
    if (src.ndim() == 0) {
      Buffer b;
      if (*src.first() != 0.0) b.push_back(0.0);
      return wrap(NdArray::vector(std::move(b)));
    }
    const std::size_t N = count_nonzero(src);
    Buffer b = Buffer::uninit(N + 1);  // one spare slot for the branch-free store
    b.truncate(N);
    double* o = b.data();
    if (src.is_row_major()) {
      const double* p = src.first();
      const std::size_t n = src.size();
      std::size_t k = 0;
      for (std::size_t i = 0; i < n; ++i) {
        o[k] = static_cast<double>(i);
        k += p[i] != 0.0;
      }
    } else {
      for_each_nonzero(src, [&](std::size_t flat, const std::size_t*) { *o++ = static_cast<double>(flat); });
    }
    return wrap(NdArray::vector(std::move(b)));
  });
}

}  // namespace trevask
