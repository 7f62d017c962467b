// Iteration over an array's first axis, and the constant flags object.
#include <memory>

#include "core/strided.hpp"
#include "py/boundary.hpp"
#include "py/entry_points.hpp"
#include "py/objects.hpp"

namespace trevask {

// The iterator keeps one exact copy of the array and makes each item when it
// is reached: a row (the sub-array at index i of the first axis, copied as an
// owned copy keeps it) for two axes or more, a 0-d array of element i for one
// axis, the one element for none.
PyObject* ndarray_iter(PyObject* self) {
  return boundary([&] {
    std::unique_ptr<NdArray> snapshot;
    {
      ReadBorrow b = read_self(self);
      snapshot = std::make_unique<NdArray>(array_object(self)->value.clone());
    }
    const std::size_t count = snapshot->ndim() == 0 ? 1 : snapshot->shape[0];
    PyTypeObject* t = require_type(ndarray_iter_type);
    auto alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(t, Py_tp_alloc));
    PyObject* o = alloc(t, 0);
    if (!o) throw PyErrorSet{};
    auto* it = reinterpret_cast<IterObject*>(o);
    it->snapshot = snapshot.release();
    it->count = count;
    it->cursor = 0;
    new (&it->access) AccessWord(0);
    return o;
  });
}

PyObject* iter_iter(PyObject* self) {
  Py_INCREF(self);
  return self;
}

namespace {

NdArray iter_item(const NdArray& a, std::size_t i) {
  if (a.ndim() == 0) return NdArray::scalar(*a.first());
  const double* at = a.first() + static_cast<std::ptrdiff_t>(i) * a.strides[0];
  if (a.ndim() == 1) return NdArray::scalar(*at);
  return strided::owned_copy(at, a.shape.span().subspan(1), a.strides.span().subspan(1));
}

}  // namespace

// Items between two checks for signals in iter_next: list(a), tuple(a) and
// the like call it in a loop of their own that does not check.
constexpr std::size_t kItemsPerCheck = std::size_t(1) << 14;

PyObject* iter_next(PyObject* self) {
  return boundary([&]() -> PyObject* {
    auto* it = reinterpret_cast<IterObject*>(self);
    if (it->cursor % kItemsPerCheck == kItemsPerCheck - 1) check_signals();  // before the borrow
    WriteBorrow w(it->access);
    if (it->cursor >= it->count) {
      delete it->snapshot;  // exhausted for good: the copy is no longer needed
      it->snapshot = nullptr;
      return nullptr;  // no exception set
    }
    NdArray item = iter_item(*it->snapshot, it->cursor);
    ++it->cursor;
    return wrap(std::move(item));
  });
}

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
PyObject* flags_str(PyObject* self) { return flags_repr(self); }

}  // namespace trevask
