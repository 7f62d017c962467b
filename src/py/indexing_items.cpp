// Entry points of item and slice access of the ndarray class: a[i], a[mask],
// a[i] = value, __getitem_slice__ and __setitem_slice__. Keys and values are
// converted here; the bodies are in src/indexing/.
#include <cstdint>
#include <span>
#include <vector>

#include "core/strided.hpp"
#include "indexing/indexing.hpp"
#include "py/args.hpp"
#include "py/boundary.hpp"
#include "py/entry_points.hpp"
#include "py/objects.hpp"
#include "py/values.hpp"

namespace trevask {

namespace {

// The write index: a signed 64-bit integer, its failure noted.
std::int64_t to_i64_noted(PyObject* key) {
  try {
    return to_i64(key);
  } catch (...) {
    rethrow_noted("index");
  }
}

// a[key] for a list of bools (one byte per item) as the mask.
PyObject* read_list_mask(const NdArray& a, PyObject* key) {
  const Py_ssize_t n = PyList_Size(key);
  std::vector<unsigned char> mask(static_cast<std::size_t>(n));
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* item = PyList_GetItem(key, i);
    if (item == Py_True)
      mask[static_cast<std::size_t>(i)] = 1;
    else if (item == Py_False)
      mask[static_cast<std::size_t>(i)] = 0;
    else
      type_error("Boolean index list must contain only booleans");
  }
  return wrap(indexing::select_by_mask(a, mask));
}

// a[key] for an ndarray as the mask, borrowed for reading (it may be `a`).
PyObject* read_array_mask(const NdArray& a, ArrayObject* key) {
  ReadBorrow kb(key->access);
  return wrap(indexing::select_by_array(a, key->value));
}

// The value of an item write as row-major elements: a number, an ndarray
// (unless it cannot be borrowed), or nested lists of at least one element.
struct WriteValue {
  double scalar = 0.0;
  const double* data = nullptr;
  std::size_t size = 0;
  Buffer owned;
  ReadBorrow borrow;
};

bool value_from_array(PyObject* value, WriteValue& v) {
  if (!is_ndarray(value)) return false;
  ArrayObject* ao = array_object(value);
  try {
    v.borrow = ReadBorrow(ao->access);
  } catch (const Error&) {
    return false;
  }
  const NdArray& arr = ao->value;
  v.size = arr.size();
  v.data = strided::row_major_read(arr, v.owned);
  return true;
}

void convert_write_value(PyObject* value, WriteValue& v) {
  double d = PyFloat_AsDouble(value);
  if (!(d == -1.0 && PyErr_Occurred())) {
    v.scalar = d;
    v.data = &v.scalar;
    v.size = 1;
    return;
  }
  discard_refusal();
  if (value_from_array(value, v)) return;
  try {
    FlatData fd = python_to_flat_data(value);
    if (fd.data.size() >= 1 && !fd.shape.empty()) {
      v.size = fd.data.size();
      v.owned = std::move(fd.data);
      v.data = v.owned.data();
      return;
    }
  } catch (const Error& e) {
    // Data that is not nested lists of numbers gets the refusal below, an
    // element whose conversion raises TypeError, ValueError or OverflowError
    // included (the walk takes those as a refusal of the element); what else
    // it passes on (Ctrl-C, MemoryError, RecursionError, an element's error
    // of another kind) goes on as it is.
    if (e.kind != Exc::TypeError && e.kind != Exc::ValueError) throw;
  }
  type_error("Unsupported value type");
}

PyObject* check_slice(PyObject* o) {
  if (!PySlice_Check(o)) type_mismatch(o, "slice");
  return o;
}

// The slice resolved against the first axis by the slice object's own
// `indices` method; an array without axes has no rows to slice.
indexing::RowSlice resolve_rows(PyObject* slice, const NdArray& a) {
  if (a.ndim() == 0) index_error(indexing::kIndexOutOfBounds);
  const Py_ssize_t L = static_cast<Py_ssize_t>(a.shape[0]);
  PyRef r = PyRef::check(PyObject_CallMethod(slice, "indices", "n", L));
  std::int64_t t[3];
  for (Py_ssize_t i = 0; i < 3; ++i) {
    PyRef item = PyRef::check(PySequence_GetItem(r.get(), i));
    t[i] = to_i64(item.get());
  }
  return {t[0], t[1], t[2]};
}

}  // namespace

PyObject* ndarray_subscript(PyObject* self, PyObject* key) {
  return boundary([&]() -> PyObject* {
    ReadBorrow b = read_self(self);
    const NdArray& a = array_object(self)->value;
    std::int64_t k;
    if (try_index_i64(key, &k)) {
      if (a.ndim() <= 1) return py_float(indexing::read_element(a, k));
      return wrap(indexing::read_row(a, k));
    }
    if (PyList_Check(key)) return read_list_mask(a, key);
    if (is_ndarray(key)) return read_array_mask(a, array_object(key));
    type_error("Unsupported index type");
  });
}

int ndarray_ass_subscript(PyObject* self, PyObject* key, PyObject* value) {
  return boundary([&]() -> int {
    if (value == nullptr) raise(Exc::NotImplementedError, "can't delete item");
    WriteBorrow w = write_self(self);
    std::int64_t index;
    if (PyLong_CheckExact(key)) {
      int overflow = 0;
      index = PyLong_AsLongLongAndOverflow(key, &overflow);
      if (overflow) index = to_i64_noted(key);
    } else {
      index = to_i64_noted(key);
    }
    WriteValue v;
    indexing::write_item(array_object(self)->value, index, [&] {
      convert_write_value(value, v);
      return std::span<const double>(v.data, v.size);
    });
    return 0;
  });
}

PyObject* ndarray_getitem_slice(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const Params& P = params_of<ndarray_getitem_slice>;
  return boundary([&] {
    Args a(P, args, nargs, kwnames);
    ReadBorrow b = read_self(self);
    PyObject* s = a.convert(0, check_slice);
    const NdArray& arr = array_object(self)->value;
    const indexing::RowSlice rows = resolve_rows(s, arr);
    return wrap(indexing::read_rows(arr, rows));
  });
}

PyObject* ndarray_setitem_slice(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const Params& P = params_of<ndarray_setitem_slice>;
  return boundary([&] {
    Args a(P, args, nargs, kwnames);
    WriteBorrow w = write_self(self);
    PyObject* s = a.convert(0, check_slice);
    PyObject* value = a[1];
    // The value: a number, else an ndarray that can be borrowed.
    double scalar = PyFloat_AsDouble(value);
    ReadBorrow vb;
    const NdArray* varr = nullptr;
    if (scalar == -1.0 && PyErr_Occurred()) {
      discard_refusal();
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
    const indexing::RowSlice rows = resolve_rows(s, arr);
    if (varr)
      indexing::write_rows(arr, rows, *varr);
    else
      indexing::write_rows(arr, rows, scalar);
    return py_none();
  });
}

}  // namespace trevask
