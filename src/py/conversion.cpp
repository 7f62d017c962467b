// Array -> Python values (tolist, item), and the entry points of astype and
// fill (bodies: elementwise::truncated, shape::fill_view).
#include <algorithm>

#include "core/strided.hpp"
#include "elementwise/functions.hpp"
#include "py/args.hpp"
#include "py/boundary.hpp"
#include "py/entry_points.hpp"
#include "py/last_check.hpp"
#include "py/objects.hpp"
#include "py/values.hpp"
#include "shape/layout.hpp"

namespace trevask {

// Walks the axes depth-first with an explicit stack: idx[k] is the next child to create at depth
// k, and base[k] is the element offset from `first` where that sub-array starts. Strides count
// elements, not bytes, since they are applied to a `const double*`.
PyObject* array_to_pylist(const double* first, std::span<const std::size_t> shape,
                          std::span<const std::ptrdiff_t> strides) {
  const std::size_t nd = shape.size();
  // A 0-d array gives a bare float, not a list.
  if (nd == 0) return py_float(first[0]);
  // Built top-down without recursion, so any number of axes is safe: level k
  // holds the list being filled at depth k and the position within it.
  SmallVec<PyObject*> lists(nd, nullptr);
  SmallVec<std::size_t> idx(nd, 0);
  SmallVec<std::ptrdiff_t> base(nd, 0);
  // Only the root is owned here: PyList_SetItem steals each child's reference, so if an error is
  // thrown, dropping the root frees every list built so far.
  PyRef root = PyRef::check(PyList_New(static_cast<Py_ssize_t>(shape[0])));
  lists[0] = root.get();
  Interrupt interrupt(signal_check());
  Meter meter(interrupt);
  std::size_t level = 0;
  for (;;) {
    // At the innermost axis the row's floats are written directly, and control then returns to the
    // parent level.
    if (level == nd - 1) {
      PyObject* row = lists[level];
      const double* p = first + base[level];
      const std::ptrdiff_t st = strides[level];
      in_blocks(shape[level], meter, [&](std::size_t b, std::size_t e) {
        for (std::size_t j = b; j < e; ++j) {
          PyObject* f = PyFloat_FromDouble(p[static_cast<std::ptrdiff_t>(j) * st]);
          if (!f) throw PyErrorSet{};
          PyList_SetItem(row, static_cast<Py_ssize_t>(j), f);
        }
      });
      meter.step(1);  // the row's list
      // With one axis the root is itself the row, so the walk ends after filling it.
      if (level == 0) break;
      --level;
      continue;
    }
    // Example: shape {2,3}, strides {3,1}. Level 0 creates child 0 with base 0, and level 1 fills
    // offsets 0..2. Back at level 0 it creates child 1 with base 3, filling offsets 3..5. Then
    // idx[0] equals 2, so the loop breaks. A zero-length axis creates no children, leaving empty
    // lists.
    if (idx[level] < shape[level]) {
      PyObject* child = PyList_New(static_cast<Py_ssize_t>(shape[level + 1]));
      if (!child) throw PyErrorSet{};
      PyList_SetItem(lists[level], static_cast<Py_ssize_t>(idx[level]), child);
      base[level + 1] = base[level] + static_cast<std::ptrdiff_t>(idx[level]) * strides[level];
      ++idx[level];
      ++level;
      lists[level] = child;
      idx[level] = 0;
    } else {
      if (level == 0) break;
      --level;
    }
  }
  return root.release();
}

PyObject* ndarray_tolist(PyObject* self, PyObject*) {
  return boundary([&] {
    ReadBorrow b = read_self(self);
    const NdArray& a = array_object(self)->value;
    return after_last_check(array_to_pylist(a.first(), a.shape, a.strides));
  });
}

PyObject* ndarray_item(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const Params& P = params_of<ndarray_item>;
  return boundary([&] {
    Args a(P, args, nargs, kwnames);
    ReadBorrow b = read_self(self);
    const NdArray& arr = array_object(self)->value;
    auto extra = a.extra();
    if (extra.empty()) {
      // Without indices only a one-element array is accepted, of any number of axes.
      if (arr.size() != 1) value_error("item requires exactly one element array when no indices given");
      return py_float(arr.first()[0]);
    }
    // each index converted once the ones before it are found inside their axes
    std::ptrdiff_t off;
    if (!strided::index_offset(arr.shape, arr.strides, std::min(arr.ndim(), extra.size()), true,
                               [&](std::size_t j) { return to_i64(extra[j]); }, &off))
      index_error("Index out of bounds");
    return py_float(arr.first()[off]);
  });
}

namespace {

// Every accepted name has at most five characters, which the caller relies on.
bool is_integer_type_name(std::string_view s) {
  static constexpr std::string_view names[] = {"i",    "i8",   "int",   "i16",   "i32",  "i64",
                                               "int8", "intp", "int16", "int32", "int64"};
  for (std::string_view n : names)
    if (s == n) return true;
  return false;
}

// Whether str.lower(dtype) is an integer type name. `dtype` is a str (any code
// points, lone surrogates included; a subclass's own lower() is not used).
bool names_integer_type(PyObject* dtype) {
  Py_ssize_t n = 0;
  const char* s = PyUnicode_AsUTF8AndSize(dtype, &n);
  if (!s) PyErr_Clear();  // lone surrogates: no UTF-8 form
  bool ascii = s != nullptr;
  for (Py_ssize_t i = 0; ascii && i < n; ++i) ascii = static_cast<unsigned char>(s[i]) < 0x80;
  if (ascii) {
    // lower-casing ASCII text is ASCII lower-casing
    if (n > 5) return false;
    char low[5];
    // Example: "INT64" becomes "int64", which matches.
    for (Py_ssize_t i = 0; i < n; ++i) low[i] = (s[i] >= 'A' && s[i] <= 'Z') ? static_cast<char>(s[i] + 32) : s[i];
    return is_integer_type_name(std::string_view(low, static_cast<std::size_t>(n)));
  }
  // Non-ASCII text is lowered with str.lower called on the type itself, so a subclass override is
  // bypassed, and the result is compared as a whole.
  PyRef lower = PyRef::check(PyObject_CallMethod(reinterpret_cast<PyObject*>(&PyUnicode_Type), "lower", "O", dtype));
  Py_ssize_t m = 0;
  const char* t = PyUnicode_AsUTF8AndSize(lower.get(), &m);
  // A lowered form with no UTF-8 encoding cannot equal any ASCII name.
  if (!t) {
    PyErr_Clear();
    return false;
  }
  return is_integer_type_name(std::string_view(t, static_cast<std::size_t>(m)));
}

}  // namespace

// Any str is accepted: integer names yield a truncated copy, and every other str yields a plain
// clone. A non-str dtype raises the type mismatch.
PyObject* ndarray_astype(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const Params& P = params_of<ndarray_astype>;
  return boundary([&] {
    Args a(P, args, nargs, kwnames);
    ReadBorrow b = read_self(self);
    PyObject* dtype = a.convert(0, [](PyObject* o) {
      if (!PyUnicode_Check(o)) type_mismatch(o, "str");
      return o;
    });
    const NdArray& arr = array_object(self)->value;
    return wrap(names_integer_type(dtype) ? elementwise::truncated(arr) : arr.clone());
  });
}

// The fill value is converted only after the write borrow is taken.
PyObject* ndarray_fill(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const Params& P = params_of<ndarray_fill>;
  return boundary([&] {
    Args a(P, args, nargs, kwnames);
    WriteBorrow w = write_self(self);
    const double v = a.f64(0);
    NdArray& arr = array_object(self)->value;
    // Writes `v` at every element reached from first() through the shape and strides.
    shape::fill_view(arr.first(), arr.shape, arr.strides, v);
    return py_none();
  });
}

}  // namespace trevask
