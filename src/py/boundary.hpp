// Results and the error boundary: new objects for results (`wrap`), the
// translation of C++ exceptions into Python exceptions at the entry point
// (`boundary`), the interpreter lock released for a scope (`NoGil`) and the
// check of pending signals.
#pragma once

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <exception>
#include <new>
#include <span>
#include <type_traits>

#include "core/errors.hpp"
#include "core/interrupt.hpp"
#include "core/pool.hpp"
#include "core/ndarray.hpp"
#include "core/process.hpp"
#include "py/objects.hpp"
#include "py/ref.hpp"

namespace trevask {

// ---------------------------------------------------------------------------
// Results.

// A new ndarray object owning `a`. Throws PyErrorSet when allocation fails.
PyObject* wrap(NdArray a);

// The memory of a new ndarray instance (kept from a released one, else new;
// PyErrorSet when there is none), its return when the value could not be
// made, and the instance set up around a value built in it (module.cpp).
// With the interpreter lock held.
void* instance_memory();
void return_instance_memory(void* mem) noexcept;
PyObject* init_instance(void* mem) noexcept;

// A new ndarray object whose value `make()` (returning an NdArray) builds in
// the instance itself: the returned value is not moved again, as wrap's
// argument would be. What `make` throws passes on, the memory taken back.
template <class Make>
PyObject* wrap_made(Make&& make) {
  void* mem = instance_memory();
  try {
    new (&static_cast<ArrayObject*>(mem)->value) NdArray(make());
  } catch (...) {
    if (!process::exiting_elsewhere()) return_instance_memory(mem);
    throw;
  }
  return init_instance(mem);
}

// A tuple of new ndarray objects, one per array, in order.
PyObject* wrap_tuple(std::span<NdArray> arrays);
template <class... More>
PyObject* wrap(NdArray a, NdArray b, More... more) {
  NdArray all[] = {std::move(a), std::move(b), std::move(more)...};
  return wrap_tuple(all);
}
// Appends a new ndarray object owning `a` to `list` (results handed out one
// by one by a body).
void append_wrapped(PyObject* list, NdArray&& a);
inline PyObject* py_float(double v) {
  PyObject* o = PyFloat_FromDouble(v);
  if (!o) throw PyErrorSet{};
  return o;
}
inline PyObject* py_int(long long v) {
  PyObject* o = PyLong_FromLongLong(v);
  if (!o) throw PyErrorSet{};
  return o;
}
inline PyObject* py_bool(bool v) {
  PyObject* o = v ? Py_True : Py_False;
  Py_INCREF(o);
  return o;
}
inline PyObject* py_none() {
  Py_INCREF(Py_None);
  return Py_None;
}

//

// ---------------------------------------------------------------------------
// The error boundary.

// Sets the Python exception for a C++ exception in flight (call inside catch).
void set_python_error_from_current() noexcept;
// Sets the Python exception for an Error.
void set_python_error(const Error& e) noexcept;
// The private class of internal failures (derived from BaseException).
PyObject* internal_error_type() noexcept;

template <class R>
inline R failure_value() noexcept {
  if constexpr (std::is_pointer_v<R>)
    return nullptr;
  else
    return R(-1);
}

// Runs an entry point's body and turns any exception into a raised Python
// exception plus the slot's failure value (nullptr or -1). The forced unwind
// that ends a daemon thread at interpreter exit passes through (process.hpp):
// it is the foreign exception, of which no exception_ptr can be had. The
// watches of a call this one runs inside (from a signal handler, an
// element's conversion) are hidden meanwhile (pool::Watch::Hide): their
// checks suit that call's hold on the lock, not this one's.
template <class F>
inline auto boundary(F&& f) -> decltype(f()) {
  const pool::Watch::Hide outer_watches;
  try {
    return f();
  } catch (...) {
    if (!std::current_exception()) throw;
    set_python_error_from_current();
    return failure_value<decltype(f())>();
  }
}

// Releases the interpreter lock for its scope. Nothing inside may touch
// Python objects; exceptions unwind through it and the lock is retaken first.
// Once the interpreter is exiting, a thread that enters or leaves parks for
// good instead (process.hpp). The destructor may end in a forced unwind, so
// it is not noexcept, and no noexcept owner (std::optional, unique_ptr) may
// hold a NoGil. The thread's released state is kept for check_signals
// (NoGil sections nest: a signal handler run by a check may call a function
// that releases the lock again).
class NoGil {
 public:
  explicit NoGil(bool release = true) noexcept {
    if (!release) return;
    process::enter_unlocked();
    outer_ = t_released;
    s_ = PyEval_SaveThread();
    t_released = s_;
    if (process::exiting_elsewhere()) process::park_unlocked();
  }
  ~NoGil() noexcept(false) {
    if (!s_) return;
    t_released = outer_;
    if (process::exiting_elsewhere()) process::park_unlocked();
    PyEval_RestoreThread(s_);
    process::leave_unlocked();
  }
  NoGil(const NoGil&) = delete;
  NoGil& operator=(const NoGil&) = delete;

  // The state the calling thread's innermost NoGil released, if one is in
  // force and the lock has not been taken back for a check.
  static PyThreadState* released() noexcept { return t_released; }

 private:
  friend class LockBack;
  PyThreadState* s_ = nullptr;
  PyThreadState* outer_ = nullptr;
  static inline thread_local PyThreadState* t_released = nullptr;
};

// Takes the interpreter lock back for its scope inside a NoGil (a body that
// calls into Python part-way, outside the pool), and lets go of it again;
// nothing where the lock is held. Like NoGil's destructor, its constructor
// parks the thread once the interpreter is exiting.
class LockBack {
 public:
  LockBack() noexcept : s_(NoGil::t_released) {
    if (!s_) return;
    if (process::exiting_elsewhere()) process::park_unlocked();
    PyEval_RestoreThread(s_);
    NoGil::t_released = nullptr;
  }
  ~LockBack() noexcept(false) {
    if (s_) NoGil::t_released = PyEval_SaveThread();
  }
  LockBack(const LockBack&) = delete;
  LockBack& operator=(const LockBack&) = delete;

 private:
  PyThreadState* s_;
};

// The kinds of work an entry point may run with the interpreter lock
// released.
enum class Work {
  reduction,  // sum, mean, var, std, max, min, argmin, argmax (module functions)
  linalg,     // the products, vdot, norm
  transform,  // the Fourier transforms
  draw,       // continuous random draws of a size
  sort,       // sorts, partitions, selections
  file,       // the file functions (save_npy, load_npy, savez_npz, load_npz, save_text, load_text)
};

// The one rule for letting go of the lock around a body over `elements`
// elements: the module functions sum, mean, var, std, max, min, argmin and
// argmax (not the methods) from 8192 elements (below, the work takes less
// time than handing the lock over, and no other thread could run
// meanwhile); the products (dot, vdot, inner, matmul), norm and the
// transforms always; the sized draws of the continuous distributions filled
// on the pool (random's rand, randn, uniform, normal, beta, gamma,
// exponential; Generator's random, standard_normal, uniform, normal, beta,
// gamma, exponential, weibull, cauchy) when they fill one element or more; the
// file functions always (their system calls may wait for a pipe's other end,
// a device or a network file system, as the interpreter's own files let go
// of it); sorts never. Every other entry point holds the lock throughout: the
// ndarray methods, cross, the rest of linalg, and the laplace, logistic,
// poisson, binomial and integer draws among them.
constexpr bool release_lock_for(Work work, std::size_t elements) noexcept {
  switch (work) {
    case Work::reduction:
      return elements >= 8192;
    case Work::linalg:
    case Work::transform:
    case Work::file:
      return true;
    case Work::draw:
      return elements > 0;
    case Work::sort:
      return false;
  }
  return false;
}

// Runs the interpreter's pending signal handlers (an `Interrupt`'s check) on
// the calling thread, which holds the interpreter lock; throws PyErrorSet
// when one raised. Never called inside the pool (core/pool.hpp).
inline void check_signals(bool = false) {
  if (PyErr_CheckSignals() < 0) throw PyErrorSet{};
}

// The same for a body that may run inside a NoGil: there it takes the lock
// back for the check and lets go of it again, at most once every
// kUnlockedCheckEvery unless `now` (another thread may keep the lock for up
// to its switch interval before it is handed over); once the interpreter is
// exiting it checks nothing there.
inline constexpr std::chrono::milliseconds kUnlockedCheckEvery{50};
void check_signals_unlocked(bool now);

// Whether the interpreter runs signal handlers on the calling thread: its
// main thread (in a sub-interpreter there, the check finds nothing).
inline std::atomic<unsigned long> g_main_thread{0};  // 0 before the module starts
inline bool handles_signals() noexcept {
  // the interpreter's thread identifier is the thread's pthread_t
  return static_cast<unsigned long>(pthread_self()) == g_main_thread.load(std::memory_order_relaxed);
}

// The check of an Interrupt made on the calling thread: check_signals where
// the thread handles signals, else none (nothing to find there); with
// `unlocked`, check_signals_unlocked, for a body run inside a NoGil.
inline Interrupt::Check signal_check(bool unlocked = false) noexcept {
  if (!handles_signals()) return nullptr;
  return unlocked ? check_signals_unlocked : check_signals;
}

// A transform, draw or product over at most this many values (a draw's
// elements, a transform's or product's input floats) ends within about a
// tenth of a second on one thread (the slowest, a beta draw of 2^21 values,
// about 0.1 s; a transform of 2^20 complex values about 40 ms; inner of two
// 1000x1000 matrices about 50 ms) and far sooner on the pool: its Interrupt
// has no check, so that its pool jobs run in the arena, unwatched (dealing
// pieces outside the arena costs a job of a few milliseconds a tenth of its
// time), and a Ctrl-C meanwhile is answered as it returns.
inline constexpr std::size_t kQuickValues = std::size_t(1) << 21;

// body(interrupt) with the interpreter lock let go where `release` (taken
// back before the result reaches the caller), its Interrupt checking for
// signals either way, unless the body's work is over at most kQuickValues
// `values`.
template <class Body>
auto unlocked(bool release, std::size_t values, Body&& body) {
  Interrupt interrupt(values > kQuickValues ? signal_check(true) : nullptr);
  NoGil released(release);
  return body(interrupt);
}

template <class Body>
auto unlocked(bool release, Body&& body) {
  return unlocked(release, SIZE_MAX, std::forward<Body>(body));
}

// Notes the interpreter's main thread (module start; the forking thread in a
// forked child). -1 with a Python error set on failure.
int note_main_thread();
void note_main_thread_after_fork() noexcept;

}  // namespace trevask
