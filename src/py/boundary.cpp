// Results and the error boundary: exceptions of every kind turned into
// Python exceptions, and the tuple and list forms of wrapped results.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <new>
#include <stdexcept>
#include <string>

#include "py/boundary.hpp"

namespace trevask {

// ---------------------------------------------------------------------------
// Signals

void check_signals_unlocked(bool now) {
  // Without a NoGil in force the thread already holds the lock, so the plain check runs at once,
  // with no rate limit.
  if (!NoGil::released()) {
    check_signals();
    return;
  }
  static thread_local std::chrono::steady_clock::time_point last{};
  const auto t = std::chrono::steady_clock::now();
  // With kUnlockedCheckEvery at 50 ms, a call 20 ms after this thread's last check returns without
  // taking the lock, unless `now` is set.
  if (!now && t - last < kUnlockedCheckEvery) return;
  last = t;
  // Once the interpreter is exiting, taking the lock back would park the thread, so nothing is
  // checked.
  if (process::exiting_elsewhere()) return;
  int r;
  {
    // PyErr_CheckSignals runs Python handlers and needs the lock; LockBack lets go of it again
    // before the throw below, so the NoGil's released state is intact when PyErrorSet unwinds
    // through it.
    LockBack locked;  // held again while the handlers run
    r = PyErr_CheckSignals();
  }
  if (r < 0) throw PyErrorSet{};
}

// handles_signals compares pthread_self with this ident; each failing step returns -1 with its
// Python error left set, and the PyRefs drop what was taken so far.
int note_main_thread() {
  PyRef threading = PyRef(PyImport_ImportModule("threading"));
  if (!threading) return -1;
  PyRef main = PyRef(PyObject_CallMethod(threading.get(), "main_thread", nullptr));
  if (!main) return -1;
  PyRef ident = PyRef(PyObject_GetAttrString(main.get(), "ident"));
  if (!ident) return -1;
  const unsigned long id = PyLong_AsUnsignedLong(ident.get());
  // PyLong_AsUnsignedLong returns -1 both as a value and as its error mark, so PyErr_Occurred
  // decides.
  if (id == static_cast<unsigned long>(-1) && PyErr_Occurred()) return -1;
  g_main_thread.store(id, std::memory_order_relaxed);
  return 0;
}

void note_main_thread_after_fork() noexcept {
  // In a forked child only the forking thread runs on, so its ident is stored.
  g_main_thread.store(PyThread_get_thread_ident(), std::memory_order_relaxed);
}

// ---------------------------------------------------------------------------
// Errors

PyObject* internal_error_type() noexcept {
  static std::atomic<PyObject*> cls{nullptr};
  PyObject* c = cls.load(std::memory_order_acquire);
  if (c) return c;
  PyObject* made = PyErr_NewException("builtins.InternalError", PyExc_BaseException, nullptr);
  if (!made) {
    PyErr_Clear();
    // With no class to be had, SystemError is raised instead.
    return PyExc_SystemError;
  }
  PyObject* expected = nullptr;
  // Two threads may each create a class; the loser drops its own and returns the winner's, so one
  // class serves the whole process.
  if (cls.compare_exchange_strong(expected, made)) return made;
  Py_DECREF(made);
  return expected;
}

static PyObject* exception_class(Exc k) noexcept {
  switch (k) {
    case Exc::TypeError: return PyExc_TypeError;
    case Exc::ValueError: return PyExc_ValueError;
    case Exc::IndexError: return PyExc_IndexError;
    case Exc::KeyError: return PyExc_KeyError;
    case Exc::RuntimeError: return PyExc_RuntimeError;
    case Exc::OverflowError: return PyExc_OverflowError;
    case Exc::ZeroDivisionError: return PyExc_ZeroDivisionError;
    case Exc::NotImplementedError: return PyExc_NotImplementedError;
    case Exc::MemoryError: return PyExc_MemoryError;
    case Exc::RecursionError: return PyExc_RecursionError;
  }
  return PyExc_RuntimeError;
}

void set_python_error(const Error& e) noexcept {
  // A MemoryError without a message goes through the interpreter's own out-of-memory path.
  if (e.kind == Exc::MemoryError && e.msg.empty()) {
    PyErr_NoMemory();
    return;
  }
  PyObject* cls = exception_class(e.kind);
  if (e.msg.empty())
    PyErr_SetNone(cls);
  else
    PyErr_SetString(cls, e.msg.c_str());
}

static void raise_internal(const char* what) noexcept {
  std::fprintf(stderr, "trevask: internal error: %s\n", what);
  PyErr_SetString(internal_error_type(), what);
}

void set_python_error_from_current() noexcept {
  try {
    // Rethrowing the exception in flight lets the handlers below sort it by type, the narrower
    // kinds before std::exception and the catch-all.
    throw;
  } catch (const PyErrorSet&) {
    // PyErrorSet promises a set Python exception; without one, an internal error is raised so the
    // failure value never returns without an exception.
    if (!PyErr_Occurred()) raise_internal("an error was reported without an exception");
  } catch (const Error& e) {
    set_python_error(e);
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
  } catch (const std::length_error&) {
    // a container asked to grow beyond its maximum size: storage that cannot be had
    PyErr_NoMemory();
  } catch (const InternalFailure& f) {
    raise_internal(f.what);
  } catch (const std::exception& e) {
    raise_internal(e.what());
  } catch (...) {
    raise_internal("unknown exception");
  }
}

// ---------------------------------------------------------------------------
// Results

PyObject* wrap_tuple(std::span<NdArray> arrays) {
  PyRef t = PyRef::check(PyTuple_New(static_cast<Py_ssize_t>(arrays.size())));
  for (std::size_t i = 0; i < arrays.size(); ++i)
    if (PyTuple_SetItem(t.get(), static_cast<Py_ssize_t>(i), wrap(std::move(arrays[i]))) < 0) throw PyErrorSet{};
  return t.release();
}

void append_wrapped(PyObject* list, NdArray&& a) {
  // The list takes its own reference; item's is dropped on every path.
  PyRef item(wrap(std::move(a)));
  if (PyList_Append(list, item.get()) < 0) throw PyErrorSet{};
}

}  // namespace trevask
