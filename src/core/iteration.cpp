// Iteration over an array's first axis, and the constant flags object.
#include "core/python.hpp"
#include "core/entry_points.hpp"

namespace trevask {

// Every item is made up front, under a read borrow of self. Later writes to the array therefore do
// not show in the iteration. With two or more axes, item i is an owned copy of the sub-array at
// offset i·strides[0], with shape and strides from axis 1 on. Otherwise, each element in offset
// order becomes a scalar.
PyObject* ndarray_iter(PyObject* self) {
  return boundary([&] {
    std::vector<NdArray> items;
    {
      ReadBorrow b = read_self(self);
      const NdArray& a = array_object(self)->value;
      if (a.ndim() >= 2) {
        items.reserve(a.shape[0]);
        std::span<const std::size_t> sub_shape(a.shape.data() + 1, a.ndim() - 1);
        std::span<const std::ptrdiff_t> sub_strides(a.strides.data() + 1, a.ndim() - 1);
        for (std::size_t i = 0; i < a.shape[0]; ++i)
          items.push_back(owned_copy(a.first() + static_cast<std::ptrdiff_t>(i) * a.strides[0], sub_shape, sub_strides));
      } else {
        items.reserve(a.size());
        const double* s = a.first();
        for_each_offset(a.shape, a.strides, [&](std::ptrdiff_t off) { items.push_back(NdArray::scalar(s[off])); });
      }
    }
    PyTypeObject* t = require_type(ndarray_iter_type);
    auto alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(t, Py_tp_alloc));
    // The items move to the heap before allocating, so they can be deleted if alloc fails. Once it
    // succeeds, the iterator object holds them through it->items.
    auto* held = new std::vector<NdArray>(std::move(items));
    PyObject* o = alloc(t, 0);
    if (!o) {
      delete held;
      throw PyErrorSet{};
    }
    auto* it = reinterpret_cast<IterObject*>(o);
    it->items = held;
    it->cursor = 0;
    // Alloc returns raw memory, so the access word is constructed in place.
    new (&it->access) AccessWord(0);
    return o;
  });
}

PyObject* iter_iter(PyObject* self) {
  Py_INCREF(self);
  return self;
}

PyObject* iter_next(PyObject* self) {
  return boundary([&]() -> PyObject* {
    auto* it = reinterpret_cast<IterObject*>(self);
    // A write borrow, since next() advances the cursor.
    WriteBorrow w(it->access);
    // Returning null with no error set ends the loop for Python without raising StopIteration.
    if (it->cursor >= it->items->size()) return nullptr;  // exhausted: no exception set
    NdArray item = (*it->items)[it->cursor].clone();
    ++it->cursor;
    return wrap(std::move(item));
  });
}

// The flags object keeps no reference to the array. Every flag and its text are constants, so only
// self's readability is checked.
PyObject* ndarray_get_flags(PyObject* self, void*) {
  return boundary([&] {
    ReadBorrow b = read_self(self);
    PyTypeObject* t = require_type(array_flags_type);
    auto alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(t, Py_tp_alloc));
    PyObject* o = alloc(t, 0);
    if (!o) throw PyErrorSet{};
    new (&reinterpret_cast<FlagsObject*>(o)->access) AccessWord(0);
    return o;
  });
}

namespace {

// Checks the flags object's own access word before answering the fixed value v.
PyObject* flag_value(PyObject* self, bool v) {
  return boundary([&] {
    ReadBorrow b(reinterpret_cast<FlagsObject*>(self)->access);
    return py_bool(v);
  });
}

constexpr const char* kFlagsText =
    "  C_CONTIGUOUS : true\n  F_CONTIGUOUS : true\n  OWNDATA : true\n  WRITEABLE : true\n"
    "  ALIGNED : true\n  WRITEBACKIFCOPY : false\n  UPDATEIFCOPY : false";

}  // namespace

PyObject* flags_c_contiguous(PyObject* s, void*) { return flag_value(s, true); }
PyObject* flags_f_contiguous(PyObject* s, void*) { return flag_value(s, true); }
PyObject* flags_owndata(PyObject* s, void*) { return flag_value(s, true); }
PyObject* flags_writeable(PyObject* s, void*) { return flag_value(s, true); }
PyObject* flags_aligned(PyObject* s, void*) { return flag_value(s, true); }
PyObject* flags_writebackifcopy(PyObject* s, void*) { return flag_value(s, false); }
PyObject* flags_updateifcopy(PyObject* s, void*) { return flag_value(s, false); }

PyObject* flags_repr(PyObject* self) {
  return boundary([&] {
    ReadBorrow b(reinterpret_cast<FlagsObject*>(self)->access);
    return PyRef::check(PyUnicode_FromString(kFlagsText)).release();
  });
}
// str and repr give the same fixed text.
PyObject* flags_str(PyObject* self) { return flags_repr(self); }

}  // namespace trevask
