// The ndarray class: construction from Python data, attributes, len() and copy().
#include "py/args.hpp"
#include "py/boundary.hpp"
#include "py/entry_points.hpp"
#include "py/objects.hpp"
#include "py/values.hpp"

namespace trevask {

// ---------------------------------------------------------------------------
// Python data -> FlatData

namespace {

struct RecursionGuard {
  RecursionGuard() {
    if (Py_EnterRecursiveCall(" while converting nested data")) throw PyErrorSet{};
  }
  ~RecursionGuard() {
    if (!process::exiting_elsewhere()) Py_LeaveRecursiveCall();  // may be unwinding without the lock
  }
};

// Appends obj's elements to out and gives its shape; each element is
// reported to `interrupt`. A conversion that refuses an object only moves on
// to its next form; any other exception it raises (Ctrl-C in a __float__,
// MemoryError) ends the walk unchanged (discard_refusal).
Shape flatten_into(PyObject* obj, Buffer& out, Interrupt& interrupt) {
  if (!PyList_CheckExact(obj)) {
    double v = PyFloat_AsDouble(obj);
    if (!(v == -1.0 && PyErr_Occurred())) {
      out.push_back(v);
      interrupt.step(1);
      return Shape{};
    }
    discard_refusal();
  }
  if (PyList_Check(obj)) {
    RecursionGuard guard;
    Py_ssize_t n0 = PyList_Size(obj);
    if (n0 == 0) return Shape{0};
    Shape first;
    bool mismatch = false;
    for (Py_ssize_t i = 0; i < n0 && i < PyList_Size(obj); ++i) {
      // hold the item: its conversion may run code that changes the list
      PyRef item = PyRef::borrow(PyList_GetItem(obj, i));
      Shape s = flatten_into(item.get(), out, interrupt);
      if (i == 0)
        first = std::move(s);
      else if (!(s == first))
        mismatch = true;
    }
    if (mismatch) value_error("All sub-arrays must have the same shape");
    Shape shape;
    shape.reserve(first.size() + 1);
    shape.push_back(static_cast<std::size_t>(PyList_Size(obj)));
    for (std::size_t d : first) shape.push_back(d);
    return shape;
  }
  // last resort: the integer-index protocol, 32-bit
  PyRef idx(PyNumber_Index(obj));
  if (!idx) {
    discard_refusal();
    type_error("Unsupported data type");
  }
  // an int: read without running code, beyond the signed 64-bit range as overflow
  int overflow = 0;
  const long long v = PyLong_AsLongLongAndOverflow(idx.get(), &overflow);
  if (overflow || v < INT32_MIN || v > INT32_MAX) type_error("Unsupported data type");
  out.push_back(static_cast<double>(v));
  interrupt.step(1);
  return Shape{};
}

}  // namespace

FlatData python_to_flat_data(PyObject* o) {
  FlatData fd;
  if (PyList_CheckExact(o)) fd.data.reserve(static_cast<std::size_t>(PyList_Size(o)));
  Interrupt interrupt(signal_check());
  fd.shape = flatten_into(o, fd.data, interrupt);
  return fd;
}

NdArray ndarray_from_python(PyObject* o) {
  FlatData fd = python_to_flat_data(o);
  return NdArray::from_shape_vec(std::move(fd.shape), std::move(fd.data));
}

// ---------------------------------------------------------------------------
// Class slots and attributes

PyObject* ndarray_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  static constexpr const Params& P = params_of<ndarray_new>;
  return boundary([&]() -> PyObject* {
    Args a(P, args, kwargs);
    NdArray arr = ndarray_from_python(a[0]);
    auto alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(type, Py_tp_alloc));
    PyObject* o = alloc(type, 0);
    if (!o) throw PyErrorSet{};
    ArrayObject* ao = array_object(o);
    new (&ao->value) NdArray(std::move(arr));
    new (&ao->access) AccessWord(0);
    return o;
  });
}

PyObject* ndarray_get_shape(PyObject* self, void*) {
  return boundary([&] {
    ReadBorrow b = read_self(self);
    const Shape& sh = array_object(self)->value.shape;
    PyRef t = PyRef::check(PyTuple_New(static_cast<Py_ssize_t>(sh.size())));
    for (std::size_t i = 0; i < sh.size(); ++i) {
      PyObject* d = PyLong_FromSize_t(sh[i]);
      if (!d) throw PyErrorSet{};
      PyTuple_SetItem(t.get(), static_cast<Py_ssize_t>(i), d);
    }
    return t.release();
  });
}

PyObject* ndarray_get_ndim(PyObject* self, void*) {
  return boundary([&] {
    ReadBorrow b = read_self(self);
    return py_int(static_cast<long long>(array_object(self)->value.ndim()));
  });
}

PyObject* ndarray_get_size(PyObject* self, void*) {
  return boundary([&] {
    ReadBorrow b = read_self(self);
    PyObject* o = PyLong_FromSize_t(array_object(self)->value.size());
    if (!o) throw PyErrorSet{};
    return o;
  });
}

PyObject* ndarray_get_dtype(PyObject* self, void*) {
  return boundary([&] {
    ReadBorrow b = read_self(self);
    return PyRef::check(PyUnicode_FromString("float64")).release();
  });
}

PyObject* ndarray_get_T(PyObject* self, void*) {
  return boundary([&] {
    ReadBorrow b = read_self(self);
    return wrap(reverse_axes(array_object(self)->value));
  });
}

Py_ssize_t ndarray_len(PyObject* self) {
  return boundary([&]() -> Py_ssize_t {
    ReadBorrow b = read_self(self);
    const NdArray& a = array_object(self)->value;
    if (a.ndim() == 0) type_error("len() of unsized object");
    if (a.shape[0] > static_cast<std::size_t>(PY_SSIZE_T_MAX)) overflow_error("");
    return static_cast<Py_ssize_t>(a.shape[0]);
  });
}

PyObject* ndarray_copy(PyObject* self, PyObject*) {
  return boundary([&] {
    ReadBorrow b = read_self(self);
    return wrap(array_object(self)->value.clone());
  });
}

}  // namespace trevask
