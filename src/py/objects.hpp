// The instance layouts of the module's classes, their class objects and the
// borrows on an instance's access word.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "core/errors.hpp"
#include "core/ndarray.hpp"
#include "py/ref.hpp"

namespace trevask {

// ---------------------------------------------------------------------------
// Instance layouts. Each ends in the access word: 0 free, n > 0 readers,
// -1 one writer.

using AccessWord = std::atomic<std::intptr_t>;

struct ArrayObject {
  PyObject ob_base;
  NdArray value;
  AccessWord access;
};

// An iterator over an array's first axis: items are made from `snapshot`
// (an exact copy of the array taken when iteration started) as they are
// reached.
struct IterObject {
  PyObject ob_base;
  NdArray* snapshot;
  std::size_t count;   // items: the first axis' length, 1 for a 0-d array
  std::size_t cursor;  // the next item
  AccessWord access;
};

struct FlagsObject {
  PyObject ob_base;
  AccessWord access;
};

// ---------------------------------------------------------------------------
// Class objects, created once per process on first use. They give nullptr
// with a Python error set when the class cannot be created. The ndarray
// class, once made, is read inline (g_ndarray_class, set by
// make_ndarray_type in module.cpp): every operand test asks for it.
extern std::atomic<PyTypeObject*> g_ndarray_class;
PyTypeObject* make_ndarray_type();
inline PyTypeObject* ndarray_type() {
  PyTypeObject* t = g_ndarray_class.load(std::memory_order_acquire);
  return t ? t : make_ndarray_type();
}
PyTypeObject* ndarray_iter_type();
PyTypeObject* array_flags_type();

// The same, for bodies: a class that cannot be created is an internal failure.
PyTypeObject* require_type(PyTypeObject* (*getter)());

// Whether `o` is an ndarray (with `exact`: of the class itself). Sets no
// Python error: a class object that cannot be created counts as not one.
// The class takes no subclasses (it is made without Py_TPFLAGS_BASETYPE,
// module.cpp), so an ndarray is always of the class itself: one comparison,
// whichever `exact` says.
inline bool is_ndarray(PyObject* o, bool exact = false) noexcept {
  (void)exact;
  PyTypeObject* t = g_ndarray_class.load(std::memory_order_acquire);
  if (!t && !(t = make_ndarray_type())) {
    PyErr_Clear();
    return false;
  }
  return Py_TYPE(o) == t;
}
inline ArrayObject* array_object(PyObject* o) noexcept { return reinterpret_cast<ArrayObject*>(o); }

// ---------------------------------------------------------------------------
// Borrows on the access word.

inline constexpr const char* kAlreadyMutablyBorrowed = "Already mutably borrowed";
inline constexpr const char* kAlreadyBorrowed = "Already borrowed";

// A borrow of an access word: shared (a reader, `ReadBorrow`; RuntimeError
// "Already mutably borrowed" while a writer holds the object) or exclusive
// (one writer, `WriteBorrow`; RuntimeError "Already borrowed" while any other
// borrow is held). Released on reset or destruction; a move hands it over.
template <bool Exclusive>
class Borrow {
 public:
  Borrow() noexcept = default;
  explicit Borrow(AccessWord& w) {
    if (!try_take(w)) runtime_error(Exclusive ? kAlreadyBorrowed : kAlreadyMutablyBorrowed);
  }
  // Takes the borrow if it can be had now (false: nothing taken). For a
  // Borrow that holds nothing.
  bool try_take(AccessWord& w) noexcept {
    std::intptr_t cur = Exclusive ? 0 : w.load(std::memory_order_relaxed);
    if constexpr (Exclusive) {
      if (!w.compare_exchange_strong(cur, -1, std::memory_order_acquire, std::memory_order_relaxed)) return false;
    } else {
      do {
        if (cur == -1) return false;
      } while (!w.compare_exchange_weak(cur, cur + 1, std::memory_order_acquire, std::memory_order_relaxed));
    }
    w_ = &w;
    return true;
  }
  Borrow(Borrow&& o) noexcept : w_(o.w_) { o.w_ = nullptr; }
  Borrow& operator=(Borrow&& o) noexcept {
    if (this != &o) {
      reset();
      w_ = o.w_;
      o.w_ = nullptr;
    }
    return *this;
  }
  ~Borrow() { reset(); }
  void reset() noexcept {
    if (!w_) return;
    if constexpr (Exclusive)
      w_->store(0, std::memory_order_release);
    else
      w_->fetch_sub(1, std::memory_order_release);
    w_ = nullptr;
  }

 private:
  AccessWord* w_ = nullptr;
};
using ReadBorrow = Borrow<false>;
using WriteBorrow = Borrow<true>;

// The one way an array operand is borrowed for reading: by `Args`, by the
// quick positional path of the element-wise functions and by the operator
// slots, each of which turns the outcome into its own error or fallback.
enum class Operand : std::uint8_t {
  held,       // an ndarray no writer holds; its read borrow is in `held` (peek_operand: none is taken)
  not_array,  // not an ndarray (with `exact`: not of the class itself)
  written,    // an ndarray a writer holds; nothing is held
};

// `held` must hold nothing. Sets no Python error: a class object that cannot
// be created counts as not_array. `exact` refuses subclasses (for paths that
// want the cheapest test and leave everything else to the general path).
inline Operand borrow_operand(PyObject* o, ReadBorrow& held, bool exact = false) noexcept {
  if (!is_ndarray(o, exact)) return Operand::not_array;
  return held.try_take(array_object(o)->access) ? Operand::held : Operand::written;
}

// The same test without taking a borrow, for paths that keep the interpreter
// lock and run no Python code from this test until they have read the array
// for the last time (a body and the wrapping of its result). A borrow is
// only ever taken with the lock held, so no writer can start meanwhile; one
// that started before and runs with the lock released holds its borrow, and
// is seen. Such a path reads the array as a borrow would let it, without the
// two atomic updates.
inline Operand peek_operand(PyObject* o, bool exact = false) noexcept {
  if (!is_ndarray(o, exact)) return Operand::not_array;
  return array_object(o)->access.load(std::memory_order_acquire) == -1 ? Operand::written : Operand::held;
}

// Borrows of `self` in methods and slots (no argument note), and its read as
// peek_operand reads (under the same rule), which raises what read_self
// raises.
inline ReadBorrow read_self(PyObject* self) { return ReadBorrow(array_object(self)->access); }
inline WriteBorrow write_self(PyObject* self) { return WriteBorrow(array_object(self)->access); }
inline void peek_self(PyObject* self) {
  if (array_object(self)->access.load(std::memory_order_acquire) == -1) runtime_error(kAlreadyMutablyBorrowed);
}

}  // namespace trevask
