// The interpreter side of the core: object layouts, class getters, borrows,
// the argument layer, conversions, result wrapping and the error boundary.
//
// An entry point (declared by its row in entry_points.hpp, here
// F(fn_full, "full(shape, fill_value)")) looks like this:
//
//   PyObject* fn_full(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
//     static constexpr const Params& P = params_of<fn_full>;
//     return boundary([&] {
//       Args a(P, args, nargs, kwnames);       // matching errors, no note
//       double v = a.f64(1);                    // conversion errors get "while processing 'fill_value'"
//       Shape s = parse_shape_arg(a[0]);        // body-side conversion, no note
//       return wrap(NdArray::filled(std::move(s), v));
//     });
//   }
//
// Borrows taken through `Args` are released when it goes out of scope, after
// the result has been wrapped, on every path.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <atomic>
#include <exception>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/errors.hpp"
#include "core/ndarray.hpp"
#include "core/process.hpp"
#include "py/signature.hpp"
#include "random/generator.hpp"

namespace trevask {

// ---------------------------------------------------------------------------
// References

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

struct GeneratorObject {
  PyObject ob_base;
  rnd::Generator value;
  AccessWord access;
};

// ---------------------------------------------------------------------------
// Class objects, created once per process on first use. They give nullptr
// with a Python error set when the class cannot be created.
PyTypeObject* ndarray_type();
PyTypeObject* ndarray_iter_type();
PyTypeObject* array_flags_type();
PyTypeObject* generator_type();

// The same, for bodies: a class that cannot be created is an internal failure.
PyTypeObject* require_type(PyTypeObject* (*getter)());

inline bool is_ndarray(PyObject* o) {
  PyTypeObject* t = ndarray_type();
  if (!t) {
    PyErr_Clear();
    return false;
  }
  return Py_TYPE(o) == t || PyType_IsSubtype(Py_TYPE(o), t);
}
inline ArrayObject* array_object(PyObject* o) noexcept { return reinterpret_cast<ArrayObject*>(o); }

// ---------------------------------------------------------------------------
// Borrows on the access word.

inline constexpr const char* kAlreadyMutablyBorrowed = "Already mutably borrowed";
inline constexpr const char* kAlreadyBorrowed = "Already borrowed";

// Shared borrow (a reader). Throws RuntimeError "Already mutably borrowed"
// while a writer holds the object.
class ReadBorrow {
 public:
  ReadBorrow() noexcept = default;
  explicit ReadBorrow(AccessWord& w) {
    if (!try_take(w)) runtime_error(kAlreadyMutablyBorrowed);
  }
  // Takes the borrow unless a writer holds `w` (false: nothing taken). For a
  // ReadBorrow that holds nothing.
  bool try_take(AccessWord& w) noexcept {
    std::intptr_t cur = w.load(std::memory_order_relaxed);
    do {
      if (cur == -1) return false;
    } while (!w.compare_exchange_weak(cur, cur + 1, std::memory_order_acquire, std::memory_order_relaxed));
    w_ = &w;
    return true;
  }
  ReadBorrow(ReadBorrow&& o) noexcept : w_(o.w_) { o.w_ = nullptr; }
  ReadBorrow& operator=(ReadBorrow&& o) noexcept {
    if (this != &o) {
      reset();
      w_ = o.w_;
      o.w_ = nullptr;
    }
    return *this;
  }
  ~ReadBorrow() { reset(); }
  void reset() noexcept {
    if (w_) w_->fetch_sub(1, std::memory_order_release);
    w_ = nullptr;
  }

 private:
  AccessWord* w_ = nullptr;
};

// Exclusive borrow (one writer). Throws RuntimeError "Already borrowed" while
// any other borrow is held.
class WriteBorrow {
 public:
  WriteBorrow() noexcept = default;
  explicit WriteBorrow(AccessWord& w) {
    std::intptr_t expect = 0;
    if (!w.compare_exchange_strong(expect, -1, std::memory_order_acquire, std::memory_order_relaxed))
      runtime_error(kAlreadyBorrowed);
    w_ = &w;
  }
  WriteBorrow(WriteBorrow&& o) noexcept : w_(o.w_) { o.w_ = nullptr; }
  WriteBorrow& operator=(WriteBorrow&& o) noexcept {
    if (this != &o) {
      reset();
      w_ = o.w_;
      o.w_ = nullptr;
    }
    return *this;
  }
  ~WriteBorrow() { reset(); }
  void reset() noexcept {
    if (w_) w_->store(0, std::memory_order_release);
    w_ = nullptr;
  }

 private:
  AccessWord* w_ = nullptr;
};

// Borrows of `self` in methods and slots (no argument note).
inline ReadBorrow read_self(PyObject* self) { return ReadBorrow(array_object(self)->access); }
inline WriteBorrow write_self(PyObject* self) { return WriteBorrow(array_object(self)->access); }

// The one way an array operand is borrowed for reading: by `Args`, by the
// quick positional path of the element-wise functions and by the operator
// slots, each of which turns the outcome into its own error or fallback.
enum class Operand : std::uint8_t {
  held,       // an ndarray no writer holds; its read borrow is in `held`
  not_array,  // not an ndarray (with `exact`: not of the class itself)
  written,    // an ndarray a writer holds; nothing is held
};

// `held` must hold nothing. Sets no Python error: a class object that cannot
// be created counts as not_array. `exact` refuses subclasses (for paths that
// want the cheapest test and leave everything else to the general path).
inline Operand borrow_operand(PyObject* o, ReadBorrow& held, bool exact = false) noexcept {
  PyTypeObject* t = ndarray_type();
  if (!t) {
    PyErr_Clear();
    return Operand::not_array;
  }
  PyTypeObject* ot = Py_TYPE(o);
  if (ot != t && (exact || !PyType_IsSubtype(ot, t))) return Operand::not_array;
  return held.try_take(array_object(o)->access) ? Operand::held : Operand::written;
}

// ---------------------------------------------------------------------------
// Conversions of single objects, without argument notes (for bodies that
// convert object-kind parameters themselves). Failures throw.

// "'<type>' object is not an instance of '<cls>'" ("'None' is not ..." for None).
[[noreturn]] void type_mismatch(PyObject* o, const char* cls);
// The object as an ndarray (no new reference), else the type mismatch.
ArrayObject* to_ndarray(PyObject* o);
double to_f64(PyObject* o);         // the interpreter's float conversion
std::int64_t to_i64(PyObject* o);   // ints, bools, __index__
std::int32_t to_i32(PyObject* o);   // + "out of range integral type conversion attempted"
std::uint64_t to_u64(PyObject* o);  // negative -> the interpreter's OverflowError
bool to_bool(PyObject* o);          // exactly True or False
std::string_view to_str(PyObject* o);  // str or subclass; valid while o lives
// Sequences (not a str) converted item by item, in iteration order: a str
// raises "Can't extract `str` to `Vec`", a non-sequence the type mismatch
// naming 'Sequence'.
std::vector<std::int64_t> to_i64_list(PyObject* o);
std::vector<std::uint64_t> to_u64_list(PyObject* o);
std::vector<double> to_f64_list(PyObject* o);

inline constexpr const char* kStrNotSequence = "Can't extract `str` to `Vec`";

// The same walk with any item conversion.
template <class T, class Conv>
std::vector<T> to_list(PyObject* o, Conv conv) {
  if (PyUnicode_Check(o)) type_error(kStrNotSequence);
  if (!PySequence_Check(o)) type_mismatch(o, "Sequence");
  const Py_ssize_t n = PySequence_Size(o);
  if (n < 0) throw PyErrorSet{};
  std::vector<T> out;
  out.reserve(static_cast<std::size_t>(n));
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyRef item = PyRef::check(PySequence_GetItem(o, i));
    out.push_back(conv(item.get()));
  }
  return out;
}

// The integer form of an argument that is an integer or else a list (shapes,
// sizes, index keys and key items): the interpreter's integer conversion tried
// on the object whatever its type, so a list subclass with __index__ is that
// integer. False, with the conversion's error discarded, when it does not
// convert; the caller then tries its list form.
bool try_index_i64(PyObject* o, std::int64_t* out);
bool try_index_u64(PyObject* o, std::uint64_t* out);

// Shape-like arguments (shapes, reshape's shape, sizes): the items of a tuple
// (or tuple subclass), else one integer (the integer form tried as
// try_index_* does, its error discarded), else the items of a list (or list
// subclass; read up to its length at the start, items that its conversions
// remove are not read); each item by the integer conversion, whose error ends
// the parse unchanged. Anything else raises the form's refusal. No argument
// note.
struct LengthsForm {
  bool integer_first;  // the integer form tried before the tuple form
  bool none_is_empty;  // None or an absent argument (nullptr): no lengths
  Exc refusal;
  const char* refusal_text;
};
// Shapes of new arrays, broadcast_to, ndarray.resize: unsigned lengths.
inline constexpr LengthsForm kShapeForm{false, false, Exc::TypeError, "Shape must be a tuple or integer"};
// reshape's requested shape: signed lengths (-1: found from the size).
inline constexpr LengthsForm kReshapeForm{false, false, Exc::TypeError, "Shape must be a tuple, list, or integer"};
// The size of random draws: unsigned lengths.
inline constexpr LengthsForm kSizeForm{true, true, Exc::ValueError, "size must be an integer or tuple"};

// T is std::size_t (unsigned conversion) or std::int64_t (signed).
template <class T>
SmallVec<T> parse_lengths(PyObject* o, const LengthsForm& form);
extern template SmallVec<std::size_t> parse_lengths(PyObject*, const LengthsForm&);
extern template SmallVec<std::int64_t> parse_lengths(PyObject*, const LengthsForm&);

inline Shape parse_shape_arg(PyObject* o) { return parse_lengths<std::size_t>(o, kShapeForm); }

// Python data -> elements: a number (0-d) or nested lists of equal shape.
struct FlatData {
  Buffer data;  // row-major
  Shape shape;
};
FlatData python_to_flat_data(PyObject* o);
// The row-major array of python_to_flat_data(o).
NdArray ndarray_from_python(PyObject* o);
// A Python float (no axes) or nested lists of Python floats.
PyObject* array_to_pylist(const double* first, std::span<const std::size_t> shape,
                          std::span<const std::ptrdiff_t> strides);

// Adds "while processing '<name>'" to the exception being raised.
void add_argument_note(const char* name);
// In a catch handler of a failed conversion of argument `name`: sets the
// Python exception for the exception in flight (a Python error already set,
// an Error, or storage that cannot be had as MemoryError), adds the note and
// throws PyErrorSet. Any other exception is rethrown unchanged.
[[noreturn]] void rethrow_noted(const char* name);

// Runs the interpreter's pending signal handlers (an `Interrupt`'s check);
// throws PyErrorSet when one raised.
inline void check_signals() {
  if (PyErr_CheckSignals() < 0) throw PyErrorSet{};
}

// ---------------------------------------------------------------------------
// Argument matching against an entry point's Params (signature.hpp).

class Args {
 public:
  // Vectorcall form: positional args, then the values of the keywords named in kwnames.
  Args(const Params& p, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
  // Tuple-and-dict form (constructors).
  Args(const Params& p, PyObject* args, PyObject* kwargs);
  Args(const Args&) = delete;
  Args& operator=(const Args&) = delete;

  // The value given for parameter i, or nullptr when it was not given.
  PyObject* operator[](int i) const noexcept { return v_[i]; }
  bool given(int i) const noexcept { return v_[i] != nullptr; }
  // Not given, or given as None (parameters whose default is None).
  bool none_or_absent(int i) const noexcept { return v_[i] == nullptr || v_[i] == Py_None; }
  // Surplus positional arguments (for *args).
  std::span<PyObject* const> extra() const noexcept { return {extra_, static_cast<std::size_t>(nextra_)}; }
  // The keyword-only parameter's value, or nullptr.
  PyObject* kwonly() const noexcept { return v_[p_.npos]; }

  // Conversions of parameter i; failures get the argument note. A parameter
  // not given reads as its stated default (a number, True/False or a text);
  // reading one without such a default is an internal failure.
  const NdArray& array(int i);   // shared borrow held until the Args is destroyed
  NdArray& array_mut(int i);     // exclusive borrow held until the Args is destroyed
  ArrayObject* array_object(int i, bool exclusive = false);
  double f64(int i);
  std::int64_t i64(int i);
  std::int32_t i32(int i);
  std::uint64_t u64(int i);
  bool boolean(int i);
  std::string_view str(int i);
  std::vector<std::int64_t> i64_list(int i);
  // Integer parameters whose default is None: no value when not given or None.
  std::optional<std::int64_t> optional_i64(int i) { return none_or_absent(i) ? std::nullopt : std::optional(i64(i)); }
  std::optional<std::int32_t> optional_i32(int i) { return none_or_absent(i) ? std::nullopt : std::optional(i32(i)); }
  std::optional<std::uint64_t> optional_u64(int i) { return none_or_absent(i) ? std::nullopt : std::optional(u64(i)); }

  // Runs conv(value) with the note of parameter i on failure.
  template <class Conv>
  auto convert(int i, Conv&& conv) -> decltype(conv(static_cast<PyObject*>(nullptr)));

  const Params& params() const noexcept { return p_; }

 private:
  void match_keywords(PyObject* const* kwvalues, PyObject* kwnames, Py_ssize_t nargs);
  void check_missing(Py_ssize_t nargs);

  const Params& p_;
  PyObject* v_[Params::kMax + 1] = {};
  PyObject* const* extra_ = nullptr;
  Py_ssize_t nextra_ = 0;
  PyRef extra_hold_;  // keeps a tuple-form call's extra arguments alive
  ReadBorrow reads_[6];
  int nreads_ = 0;
  WriteBorrow write_;
};

// ---------------------------------------------------------------------------
// Results.

// A new ndarray object owning `a`. Throws PyErrorSet when allocation fails.
PyObject* wrap(NdArray a);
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
// it is the foreign exception, of which no exception_ptr can be had.
template <class F>
inline auto boundary(F&& f) -> decltype(f()) {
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
// hold a NoGil.
class NoGil {
 public:
  explicit NoGil(bool release = true) noexcept {
    if (!release) return;
    process::enter_unlocked();
    s_ = PyEval_SaveThread();
    if (process::exiting_elsewhere()) process::park_unlocked();
  }
  ~NoGil() noexcept(false) {
    if (!s_) return;
    if (process::exiting_elsewhere()) process::park_unlocked();
    PyEval_RestoreThread(s_);
    process::leave_unlocked();
  }
  NoGil(const NoGil&) = delete;
  NoGil& operator=(const NoGil&) = delete;

 private:
  PyThreadState* s_ = nullptr;
};

// ---------------------------------------------------------------------------

template <class Conv>
auto Args::convert(int i, Conv&& conv) -> decltype(conv(static_cast<PyObject*>(nullptr))) {
  try {
    return conv(v_[i]);
  } catch (...) {
    rethrow_noted(p_.names[i]);
  }
}

}  // namespace trevask
