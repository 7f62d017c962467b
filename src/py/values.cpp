// Conversions of single Python objects (values.hpp).
#include <cstdint>
#include <string>
#include <type_traits>

#include "py/values.hpp"

namespace trevask {

[[noreturn]] void type_mismatch(PyObject* o, const char* cls) {
  // None gets its own message, without the word "object".
  if (o == Py_None) type_error(std::string("'None' is not an instance of '") + cls + "'");
  // PyType_GetQualName returns a new reference, which qual owns and releases after formatting.
  PyRef qual = PyRef::check(PyType_GetQualName(Py_TYPE(o)));
  // The qualified name goes into the text as the str it is: one assigned in
  // Python may hold a NUL or a lone surrogate, which a C string would cut or
  // could not carry.
  PyErr_Format(PyExc_TypeError, "'%U' object is not an instance of '%s'", qual.get(), cls);
  // The TypeError is already set when PyErrorSet is thrown, so callers pass it on as it is.
  throw PyErrorSet{};
}

ArrayObject* to_ndarray(PyObject* o) {
  PyTypeObject* t = require_type(ndarray_type);
  // The exact-type comparison comes before PyType_IsSubtype, which walks the type's bases;
  // subclasses of ndarray are also accepted.
  if (Py_TYPE(o) == t || PyType_IsSubtype(Py_TYPE(o), t)) return array_object(o);
  type_mismatch(o, "ndarray");
}

double to_f64(PyObject* o) {
  double v = PyFloat_AsDouble(o);
  // -1.0 is an ordinary result, as for float("-1"), so only -1.0 together with a set error counts
  // as a failure.
  if (v == -1.0 && PyErr_Occurred()) throw PyErrorSet{};
  return v;
}

std::int64_t to_i64(PyObject* o) {
  // Non-int objects are converted through __index__. Values beyond 64 bits raise the interpreter's
  // OverflowError.
  long long v = PyLong_AsLongLong(o);
  if (v == -1 && PyErr_Occurred()) throw PyErrorSet{};
  return v;
}

std::int32_t to_i32(PyObject* o) {
  std::int64_t v = to_i64(o);
  // 2**31 passes to_i64 but is refused here, with OverflowError.
  if (v < INT32_MIN || v > INT32_MAX) overflow_error("out of range integral type conversion attempted");
  return static_cast<std::int32_t>(v);
}

std::uint64_t to_u64(PyObject* o) {
  // Ints, bools and int subclasses are converted directly. A negative value raises OverflowError.
  if (PyLong_Check(o)) {
    unsigned long long v = PyLong_AsUnsignedLongLong(o);
    if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) throw PyErrorSet{};
    return v;
  }
  // Any other object goes through __index__, so a float raises TypeError.
  PyRef idx = PyRef::check(PyNumber_Index(o));
  unsigned long long v = PyLong_AsUnsignedLongLong(idx.get());
  if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) throw PyErrorSet{};
  return v;
}

bool to_bool(PyObject* o) {
  // These are identity checks against the two singletons, so 1, 0 and other truthy or falsy
  // objects are refused.
  if (o == Py_True) return true;
  if (o == Py_False) return false;
  type_mismatch(o, "bool");
}

std::string_view to_str(PyObject* o) {
  if (!PyUnicode_Check(o)) type_mismatch(o, "str");
  Py_ssize_t n = 0;
  // The UTF-8 buffer is cached in the str object, which is why the view lasts as long as o does. A
  // str that cannot be encoded, such as one holding a lone surrogate, returns null with the error
  // set.
  const char* s = PyUnicode_AsUTF8AndSize(o, &n);
  if (!s) throw PyErrorSet{};
  return {s, static_cast<std::size_t>(n)};
}

void discard_refusal() {
  // Only these three exception types are cleared. Any other error stays set and is rethrown.
  if (!PyErr_ExceptionMatches(PyExc_TypeError) && !PyErr_ExceptionMatches(PyExc_ValueError) &&
      !PyErr_ExceptionMatches(PyExc_OverflowError))
    throw PyErrorSet{};
  PyErr_Clear();
}

std::vector<std::int64_t> to_i64_list(PyObject* o) { return to_list<std::int64_t>(o, to_i64); }
std::vector<std::uint64_t> to_u64_list(PyObject* o) { return to_list<std::uint64_t>(o, to_u64); }
std::vector<double> to_f64_list(PyObject* o) { return to_list<double>(o, to_f64); }

bool try_index_i64(PyObject* o, std::int64_t* out) {
  long long v;
  // For an exact int, the overflow flag reports a value beyond 64 bits without setting an error.
  // Every other object goes through __index__, and any error it raises is cleared below.
  if (PyLong_CheckExact(o)) {
    int overflow = 0;
    v = PyLong_AsLongLongAndOverflow(o, &overflow);
    if (overflow) return false;
  } else {
    v = PyLong_AsLongLong(o);  // __index__ for other types
  }
  if (v == -1 && PyErr_Occurred()) {
    PyErr_Clear();
    return false;
  }
  *out = v;
  return true;
}

bool try_index_u64(PyObject* o, std::uint64_t* out) {
  PyRef idx;
  if (!PyLong_Check(o)) {
    // idx may be null here; that case is tested right after and returns false.
    idx = PyRef(PyNumber_Index(o));
    if (!idx) {
      PyErr_Clear();
      return false;
    }
    o = idx.get();
  }
  // A negative value raises OverflowError, which is cleared so that false is returned.
  unsigned long long v = PyLong_AsUnsignedLongLong(o);
  if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
    PyErr_Clear();
    return false;
  }
  *out = v;
  return true;
}

template <class T>
SmallVec<T> parse_lengths(PyObject* o, const LengthsForm& form) {
  static_assert(std::is_same_v<T, std::size_t> || std::is_same_v<T, std::int64_t>);
  SmallVec<T> out;
  // nullptr is accepted only under none_is_empty; the other forms require a real object.
  if (form.none_is_empty && (!o || o == Py_None)) return out;
  // Errors from converting an item are not discarded: they throw and end the parse.
  auto item = [](PyObject* v) -> T {
    if constexpr (std::is_signed_v<T>)
      return to_i64(v);
    else
      return to_u64(v);
  };
  auto integer = [&] {
    T v;
    bool ok;
    if constexpr (std::is_signed_v<T>)
      ok = try_index_i64(o, &v);
    else
      ok = try_index_u64(o, &v);
    if (ok) out.push_back(v);
    return ok;
  };
  // Example with kShapeForm: (2, 3) gives {2, 3} from the tuple branch, 5 gives {5} from the
  // integer form, and [2, 3] fails the integer form (its error discarded) and gives {2, 3} from
  // the list branch. kSizeForm tries the integer form before the tuple form.
  if (form.integer_first && integer()) return out;
  if (PyTuple_Check(o)) {
    const Py_ssize_t n = PyTuple_Size(o);
    out.reserve(static_cast<std::size_t>(n));
    for (Py_ssize_t i = 0; i < n; ++i) out.push_back(item(PyTuple_GetItem(o, i)));
    return out;
  }
  if (!form.integer_first && integer()) return out;
  if (PyList_Check(o)) {
    // Item conversions may run Python code that changes the list.
    const Py_ssize_t n0 = PyList_Size(o);
    // The size is checked again on each step, so items removed by conversion code are not read,
    // and items appended beyond the starting length n0 are ignored.
    for (Py_ssize_t i = 0; i < n0 && i < PyList_Size(o); ++i) {
      // Each item is held through a PyRef while it is converted.
      PyRef v = PyRef::borrow(PyList_GetItem(o, i));
      out.push_back(item(v.get()));
    }
    return out;
  }
  raise(form.refusal, form.refusal_text);
}

// These explicit instantiations match the extern declarations in values.hpp, so other files link
// against these two.
template SmallVec<std::size_t> parse_lengths(PyObject*, const LengthsForm&);
template SmallVec<std::int64_t> parse_lengths(PyObject*, const LengthsForm&);

}  // namespace trevask
