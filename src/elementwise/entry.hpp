// The quick entry of the element-wise functions: a plain positional call
// whose array arguments are readable ndarrays is served without the general
// argument matching. Every other call (keywords, a wrong count or type, an
// array being written) takes the `Args` path, which raises the exact errors,
// so both paths behave alike.
#pragma once

#include "py/python.hpp"

namespace trevask::ew {

// Read borrows of objs[0..n) when each is an ndarray without a writer;
// otherwise nothing is held and false is returned.
template <std::size_t N>
inline bool quick_borrow(PyObject* const* objs, ReadBorrow (&held)[N]) {
  PyTypeObject* t = ndarray_type();
  if (!t) {
    PyErr_Clear();
    return false;
  }
  for (std::size_t i = 0; i < N; ++i)
    if (Py_TYPE(objs[i]) != t || array_object(objs[i])->access.load(std::memory_order_relaxed) == -1) return false;
  for (std::size_t i = 0; i < N; ++i) held[i] = ReadBorrow(array_object(objs[i])->access);
  return true;
}

}  // namespace trevask::ew
