// Slice access of the ndarray class: rows selected by a Python slice,
// resolved by the slice object's own `indices` method.
#include <cstdint>

#include "py/python.hpp"
#include "py/entry_points.hpp"
#include "shape/layout.hpp"

namespace trevask {

namespace {

PyObject* check_slice(PyObject* o) {
  if (!PySlice_Check(o)) type_mismatch(o, "slice");
  return o;
}

struct Selection {
  const double* first;  // element (0, ...) of the view, or the array's first when empty
  Shape shape;
  Strides strides;
};

// The rows of `a` that the slice selects, as a view.
Selection select_rows(const NdArray& a, PyObject* slice) {
  if (a.ndim() == 0) index_error("Index out of bounds");
  const Py_ssize_t L = static_cast<Py_ssize_t>(a.shape[0]);
  PyRef r = PyRef::check(PyObject_CallMethod(slice, "indices", "n", L));
  std::int64_t t[3];
  for (Py_ssize_t i = 0; i < 3; ++i) {
    PyRef item = PyRef::check(PySequence_GetItem(r.get(), i));
    t[i] = to_i64(item.get());
  }
  const std::int64_t start = t[0], stop = t[1], step = t[2];
  std::uint64_t count = 0;
  if (step > 0 && start < stop) {
    const std::uint64_t span = static_cast<std::uint64_t>(stop - start), s = static_cast<std::uint64_t>(step);
    count = span / s + (span % s != 0);
  } else if (step < 0 && start > stop) {
    const std::uint64_t span = static_cast<std::uint64_t>(start - stop), s = 0 - static_cast<std::uint64_t>(step);
    count = span / s + (span % s != 0);
  }
  Selection v{a.first(), Shape(a.shape), Strides(a.strides)};
  v.shape[0] = static_cast<std::size_t>(count);
  // With two or more rows every step lies inside the buffer.
  if (count >= 2) v.strides[0] = static_cast<std::ptrdiff_t>(step) * a.strides[0];
  if (count > 0 && a.size() > 0) v.first = a.first() + static_cast<std::ptrdiff_t>(start) * a.strides[0];
  return v;
}

}  // namespace

PyObject* ndarray_getitem_slice(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Params P{"__getitem_slice__", {"py_slice"}, 1, "ndarray"};
  return boundary([&] {
    Args a(P, args, nargs, kwnames);
    ReadBorrow b = read_self(self);
    PyObject* s = a.convert(0, check_slice);
    const NdArray& arr = array_object(self)->value;
    Selection v = select_rows(arr, s);
    return wrap(owned_copy(v.first, v.shape, v.strides));
  });
}

PyObject* ndarray_setitem_slice(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Params P{"__setitem_slice__", {"py_slice", "value"}, 2, "ndarray"};
  return boundary([&] {
    Args a(P, args, nargs, kwnames);
    WriteBorrow w = write_self(self);
    PyObject* s = a.convert(0, check_slice);
    PyObject* value = a[1];
    // The value: a number, else an ndarray that can be borrowed.
    double scalar = PyFloat_AsDouble(value);
    bool is_scalar = true;
    ReadBorrow vb;
    const NdArray* varr = nullptr;
    if (scalar == -1.0 && PyErr_Occurred()) {
      PyErr_Clear();
      is_scalar = false;
      if (is_ndarray(value)) {
        try {
          vb = ReadBorrow(array_object(value)->access);
          varr = &array_object(value)->value;
        } catch (const Error&) {
        }
      }
      if (!varr) type_error("Unsupported value type");
    }
    NdArray& arr = array_object(self)->value;
    if (arr.ndim() == 0) index_error("Index out of bounds");
    Selection v = select_rows(arr, s);
    double* first = const_cast<double*>(v.first);
    if (is_scalar) {
      layout::fill_view(first, v.shape, v.strides, scalar);
      return py_none();
    }
    Strides vst;
    if (!layout::broadcast_view(varr->shape, varr->strides, v.shape, vst))
      value_error("Cannot broadcast value to slice shape");
    copy_strided(first, v.strides, varr->first(), vst, v.shape);
    return py_none();
  });
}

}  // namespace trevask
