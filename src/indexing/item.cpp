// Item access of the ndarray class: a[i], a[mask], a[i] = value, del a[i].
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "py/python.hpp"
#include "py/entry_points.hpp"
#include "shape/layout.hpp"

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

// Elements of `self` at flat positions j < min(N, mask length) with mask[j]
// set, in one pass.
template <class Pred>
NdArray masked_select(const NdArray& a, std::size_t mask_len, Pred&& selected) {
  const std::size_t n = std::min(a.size(), mask_len);
  Buffer out = Buffer::uninit(n);
  double* o = out.data();
  std::size_t count = 0;
  if (a.is_row_major()) {
    const double* p = a.first();
    for (std::size_t j = 0; j < n; ++j) {
      o[count] = p[j];
      count += selected(j) ? 1 : 0;
    }
  } else {
    std::size_t j = 0;
    const double* p = a.first();
    for_each_offset(a.shape, a.strides, [&](std::ptrdiff_t off) {
      if (j < n && selected(j)) o[count++] = p[off];
      ++j;
    });
  }
  out.truncate(count);
  return NdArray::vector(std::move(out));
}

PyObject* read_int(const NdArray& a, std::int64_t key) {
  if (a.ndim() == 0) return py_float(*a.first());
  const std::int64_t len = static_cast<std::int64_t>(a.shape[0]);
  const std::int64_t k = key < 0 ? key + len : key;
  if (k < 0 || k >= len) index_error("Index out of bounds");
  const double* row = a.first() + k * a.strides[0];
  if (a.ndim() == 1) return py_float(*row);
  std::span<const std::size_t> sh = a.shape.span().subspan(1);
  std::span<const std::ptrdiff_t> st = a.strides.span().subspan(1);
  return wrap(owned_copy(row, sh, st));
}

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
  return wrap(masked_select(a, mask.size(), [&](std::size_t j) { return mask[j] != 0; }));
}

PyObject* read_array_mask(const NdArray& a, ArrayObject* key_obj) {
  ReadBorrow kb(key_obj->access);
  const NdArray& key = key_obj->value;
  Buffer tmp;
  const double* k = key.first();
  if (!key.is_row_major()) {
    tmp = Buffer::uninit(key.size());
    gather_row_major(key.first(), key.shape, key.strides, tmp.data());
    k = tmp.data();
  }
  return wrap(masked_select(a, key.size(), [&](std::size_t j) { return k[j] != 0.0; }));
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
  if (arr.is_row_major()) {
    v.data = arr.first();
  } else {
    v.owned = collect_row_major(arr);
    v.data = v.owned.data();
  }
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
  PyErr_Clear();
  if (value_from_array(value, v)) return;
  try {
    FlatData fd = python_to_flat_data(value);
    if (fd.data.size() >= 1 && !fd.shape.empty()) {
      v.size = fd.data.size();
      v.owned = std::move(fd.data);
      v.data = v.owned.data();
      return;
    }
  } catch (const PyErrorSet&) {
    PyErr_Clear();
  } catch (const Error&) {
  }
  type_error("Unsupported value type");
}

}  // namespace

PyObject* ndarray_subscript(PyObject* self, PyObject* key) {
  return boundary([&]() -> PyObject* {
    ReadBorrow b = read_self(self);
    const NdArray& a = array_object(self)->value;
    std::int64_t k;
    if (try_index_i64(key, &k)) return read_int(a, k);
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
    NdArray& a = array_object(self)->value;
    if (a.ndim() == 0) index_error("Scalar array does not support item assignment");
    WriteValue v;
    convert_write_value(value, v);
    const std::int64_t len = static_cast<std::int64_t>(a.shape[0]);
    const std::int64_t k = index < 0 ? index + len : index;
    if (k < 0 || k >= len) index_error("Index out of bounds");
    if (!a.is_row_major()) value_error("Non-contiguous array");
    const std::size_t row = a.size() / a.shape[0];
    const std::size_t c = std::min(row, v.size);
    if (c) std::memcpy(a.first() + static_cast<std::size_t>(k) * row, v.data, c * sizeof(double));
    return 0;
  });
}

}  // namespace trevask
