// The interpreter's header and owned references: every file of the core that
// includes the Python header does so through this one (and all of them are
// in src/py/).
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "core/errors.hpp"
#include "core/process.hpp"

namespace trevask {

// An owned (strong) reference, released on scope exit (and left alone on a
// thread that may be unwinding without the lock at interpreter exit).
class PyRef {
 public:
  PyRef() noexcept = default;
  explicit PyRef(PyObject* o) noexcept : o_(o) {}  // steals
  static PyRef borrow(PyObject* o) noexcept {
    Py_XINCREF(o);
    return PyRef(o);
  }
  // Steals a new reference from a C-API call; a null result means the call
  // failed with a Python error set.
  static PyRef check(PyObject* o) {
    if (!o) throw PyErrorSet{};
    return PyRef(o);
  }
  PyRef(PyRef&& r) noexcept : o_(r.o_) { r.o_ = nullptr; }
  PyRef& operator=(PyRef&& r) noexcept {
    if (this != &r) {
      Py_XDECREF(o_);
      o_ = r.o_;
      r.o_ = nullptr;
    }
    return *this;
  }
  PyRef(const PyRef&) = delete;
  PyRef& operator=(const PyRef&) = delete;
  ~PyRef() {
    if (o_ && !process::exiting_elsewhere()) Py_DECREF(o_);
  }
  PyObject* get() const noexcept { return o_; }
  PyObject* release() noexcept {
    PyObject* o = o_;
    o_ = nullptr;
    return o;
  }
  explicit operator bool() const noexcept { return o_ != nullptr; }

 private:
  PyObject* o_ = nullptr;
};

}  // namespace trevask
