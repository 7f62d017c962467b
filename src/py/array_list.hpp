// List arguments of arrays (the joins' `arrays`, select_zq's `condlist` and
// `choicelist`): each only a list (else "'<type>' object is not an instance
// of 'list'"), every item an ndarray (else the type mismatch), no argument
// note. The lists' items are converted in order, one list after the other;
// each item stays referenced and borrowed for reading while the ArrayList
// lives.
#pragma once

#include <initializer_list>
#include <vector>

#include "py/objects.hpp"
#include "py/values.hpp"

namespace trevask {

class ArrayList {
 public:
  explicit ArrayList(std::initializer_list<PyObject*> lists) {
    std::size_t total = 0;
    for (PyObject* list : lists) {
      if (!PyList_Check(list)) type_mismatch(list, "list");
      total += static_cast<std::size_t>(PyList_Size(list));
    }
    held_.reserve(total);
    arrays.reserve(total);
    for (PyObject* list : lists) {
      const Py_ssize_t n = PyList_Size(list);
      for (Py_ssize_t i = 0; i < n && i < PyList_Size(list); ++i) {
        PyRef item = PyRef::borrow(PyList_GetItem(list, i));
        ArrayObject* a = to_ndarray(item.get());
        ReadBorrow b(a->access);
        held_.emplace_back(std::move(item), std::move(b));
        arrays.push_back(&a->value);
      }
    }
  }

  // The arrays of every list, in order.
  std::vector<const NdArray*> arrays;

 private:
  struct Held {
    PyRef ref;
    ReadBorrow borrow;  // released before the reference
  };
  std::vector<Held> held_;
};

}  // namespace trevask
