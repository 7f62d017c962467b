// The argument layer: matching calls against parameter lists, conversions
// with argument notes, shape arguments and the error boundary.
#include <atomic>
#include <cstdio>
#include <new>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "py/python.hpp"

namespace trevask {

// ---------------------------------------------------------------------------
// Errors

PyObject* internal_error_type() noexcept {
  static std::atomic<PyObject*> cls{nullptr};
  PyObject* c = cls.load(std::memory_order_acquire);
  if (c) return c;
  PyObject* made = PyErr_NewException("builtins.InternalError", PyExc_BaseException, nullptr);
  if (!made) {
    PyErr_Clear();
    return PyExc_SystemError;
  }
  PyObject* expected = nullptr;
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
    throw;
  } catch (const PyErrorSet&) {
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

void add_argument_note(const char* name) {
  PyObject *t = nullptr, *v = nullptr, *tb = nullptr;
  PyErr_Fetch(&t, &v, &tb);
  if (!t) return;
  PyErr_NormalizeException(&t, &v, &tb);
  if (v) {
    if (tb) PyException_SetTraceback(v, tb);
    std::string note = std::string("while processing '") + name + "'";
    PyObject* r = PyObject_CallMethod(v, "add_note", "s", note.c_str());
    if (r)
      Py_DECREF(r);
    else
      PyErr_Clear();
  }
  PyErr_Restore(t, v, tb);
}

// ---------------------------------------------------------------------------
// Conversions

[[noreturn]] void type_mismatch(PyObject* o, const char* cls) {
  if (o == Py_None) type_error(std::string("'None' is not an instance of '") + cls + "'");
  PyRef qual = PyRef::check(PyType_GetQualName(Py_TYPE(o)));
  Py_ssize_t n = 0;
  const char* s = PyUnicode_AsUTF8AndSize(qual.get(), &n);
  if (!s) throw PyErrorSet{};
  type_error("'" + std::string(s, static_cast<std::size_t>(n)) + "' object is not an instance of '" + cls + "'");
}

ArrayObject* to_ndarray(PyObject* o) {
  PyTypeObject* t = require_type(ndarray_type);
  if (Py_TYPE(o) == t || PyType_IsSubtype(Py_TYPE(o), t)) return array_object(o);
  type_mismatch(o, "ndarray");
}

double to_f64(PyObject* o) {
  double v = PyFloat_AsDouble(o);
  if (v == -1.0 && PyErr_Occurred()) throw PyErrorSet{};
  return v;
}

std::int64_t to_i64(PyObject* o) {
  long long v = PyLong_AsLongLong(o);
  if (v == -1 && PyErr_Occurred()) throw PyErrorSet{};
  return v;
}

std::int32_t to_i32(PyObject* o) {
  std::int64_t v = to_i64(o);
  if (v < INT32_MIN || v > INT32_MAX) overflow_error("out of range integral type conversion attempted");
  return static_cast<std::int32_t>(v);
}

std::uint64_t to_u64(PyObject* o) {
  if (PyLong_Check(o)) {
    unsigned long long v = PyLong_AsUnsignedLongLong(o);
    if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) throw PyErrorSet{};
    return v;
  }
  PyRef idx = PyRef::check(PyNumber_Index(o));
  unsigned long long v = PyLong_AsUnsignedLongLong(idx.get());
  if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) throw PyErrorSet{};
  return v;
}

bool to_bool(PyObject* o) {
  if (o == Py_True) return true;
  if (o == Py_False) return false;
  type_mismatch(o, "bool");
}

std::string_view to_str(PyObject* o) {
  if (!PyUnicode_Check(o)) type_mismatch(o, "str");
  Py_ssize_t n = 0;
  const char* s = PyUnicode_AsUTF8AndSize(o, &n);
  if (!s) throw PyErrorSet{};
  return {s, static_cast<std::size_t>(n)};
}

std::vector<std::int64_t> to_i64_list(PyObject* o) { return to_list<std::int64_t>(o, to_i64); }
std::vector<std::uint64_t> to_u64_list(PyObject* o) { return to_list<std::uint64_t>(o, to_u64); }
std::vector<double> to_f64_list(PyObject* o) { return to_list<double>(o, to_f64); }

bool try_index_i64(PyObject* o, std::int64_t* out) {
  long long v;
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
    idx = PyRef(PyNumber_Index(o));
    if (!idx) {
      PyErr_Clear();
      return false;
    }
    o = idx.get();
  }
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
  if (form.none_is_empty && (!o || o == Py_None)) return out;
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
    for (Py_ssize_t i = 0; i < n0 && i < PyList_Size(o); ++i) {
      PyRef v = PyRef::borrow(PyList_GetItem(o, i));
      out.push_back(item(v.get()));
    }
    return out;
  }
  raise(form.refusal, form.refusal_text);
}

template SmallVec<std::size_t> parse_lengths(PyObject*, const LengthsForm&);
template SmallVec<std::int64_t> parse_lengths(PyObject*, const LengthsForm&);

// ---------------------------------------------------------------------------
// Argument matching

std::string Params::full_name() const {
  std::string s;
  if (cls) {
    s += cls;
    s += '.';
  }
  s += fname;
  s += "()";
  return s;
}

static std::string quoted_names(const std::vector<const char*>& names) {
  std::string s;
  const std::size_t k = names.size();
  for (std::size_t i = 0; i < k; ++i) {
    if (i) {
      if (k == 2)
        s += " and ";
      else
        s += (i + 1 == k) ? ", and " : ", ";
    }
    s += '\'';
    s += names[i];
    s += '\'';
  }
  return s;
}

[[noreturn]] static void too_many_positional(const Params& p, Py_ssize_t n) {
  std::string s = p.full_name() + " takes ";
  if (p.nreq < p.npos)
    s += "from " + std::to_string(p.nreq) + " to " + std::to_string(p.npos);
  else
    s += std::to_string(p.npos);
  s += " positional arguments but " + std::to_string(n) + (n == 1 ? " was given" : " were given");
  type_error(s);
}

static std::string keyword_text(PyObject* key) {
  Py_ssize_t n = 0;
  const char* s = PyUnicode_AsUTF8AndSize(key, &n);
  if (!s) {
    PyErr_Clear();
    return "?";
  }
  return std::string(s, static_cast<std::size_t>(n));
}

// Index of the parameter a keyword names: a positional one, the
// keyword-only one (npos), or -1.
static int keyword_slot(const Params& p, PyObject* key) {
  if (PyUnicode_Check(key)) {
    for (int j = 0; j < p.npos; ++j)
      if (PyUnicode_CompareWithASCIIString(key, p.names[j]) == 0) return j;
    if (p.kwonly && PyUnicode_CompareWithASCIIString(key, p.kwonly) == 0) return p.npos;
  }
  return -1;
}

static void place_keyword(const Params& p, PyObject** v, PyObject* key, PyObject* value) {
  int j = keyword_slot(p, key);
  if (j < 0) type_error(p.full_name() + " got an unexpected keyword argument '" + keyword_text(key) + "'");
  if (v[j]) type_error(p.full_name() + " got multiple values for argument '" + p.names[j] + "'");
  v[j] = value;
}

void Args::match_keywords(PyObject* const* kwvalues, PyObject* kwnames, Py_ssize_t) {
  Py_ssize_t nk = PyTuple_Size(kwnames);
  for (Py_ssize_t i = 0; i < nk; ++i) place_keyword(p_, v_, PyTuple_GetItem(kwnames, i), kwvalues[i]);
}

void Args::check_missing(Py_ssize_t nargs) {
  if (nargs >= p_.nreq) return;
  std::vector<const char*> missing;
  for (int j = 0; j < p_.nreq; ++j)
    if (!v_[j]) missing.push_back(p_.names[j]);
  if (missing.empty()) return;
  type_error(p_.full_name() + " missing " + std::to_string(missing.size()) + " required positional " +
             (missing.size() == 1 ? "argument: " : "arguments: ") + quoted_names(missing));
}

Args::Args(const Params& p, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) : p_(p) {
  Py_ssize_t npos = p.npos;
  if (nargs > npos) {
    if (!p.varargs) too_many_positional(p, nargs);
    extra_ = args + npos;
    nextra_ = nargs - npos;
    for (Py_ssize_t i = 0; i < npos; ++i) v_[i] = args[i];
  } else {
    for (Py_ssize_t i = 0; i < nargs; ++i) v_[i] = args[i];
  }
  if (kwnames) match_keywords(args + nargs, kwnames, nargs);
  check_missing(nargs);
}

Args::Args(const Params& p, PyObject* args, PyObject* kwargs) : p_(p) {
  Py_ssize_t nargs = args ? PyTuple_Size(args) : 0;
  if (nargs > p.npos) too_many_positional(p, nargs);  // no constructor collects *args
  for (Py_ssize_t i = 0; i < nargs; ++i) v_[i] = PyTuple_GetItem(args, i);
  if (kwargs) {
    Py_ssize_t pos = 0;
    PyObject *key, *value;
    while (PyDict_Next(kwargs, &pos, &key, &value)) place_keyword(p_, v_, key, value);
  }
  check_missing(nargs);
}

void rethrow_noted(const char* name) {
  try {
    throw;
  } catch (const PyErrorSet&) {
  } catch (const Error& e) {
    set_python_error(e);
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
  } catch (const std::length_error&) {
    PyErr_NoMemory();
  }
  add_argument_note(name);
  throw PyErrorSet{};
}

ArrayObject* Args::array_object(int i, bool exclusive) {
  if (!v_[i]) internal_failure("array parameter read without a value");
  return convert(i, [&](PyObject* o) -> ArrayObject* {
    if (exclusive) {
      ArrayObject* a = to_ndarray(o);
      write_ = WriteBorrow(a->access);
      return a;
    }
    if (nreads_ >= static_cast<int>(std::size(reads_))) internal_failure("too many borrowed arrays");
    switch (borrow_operand(o, reads_[nreads_])) {
      case Operand::held:
        ++nreads_;
        break;
      case Operand::written:
        runtime_error(kAlreadyMutablyBorrowed);
      case Operand::not_array:
        require_type(ndarray_type);  // a class object that cannot be created is reported as such
        type_mismatch(o, "ndarray");
    }
    return trevask::array_object(o);
  });
}

// The stated default of parameter i, which was not given: of `kind`, and for
// the integer conversions an integer within [lo, hi].
static const Default& stated(const Params& p, int i, Default::Kind kind) {
  const Default& d = p.defaults[i];
  if (d.kind != kind) internal_failure("a parameter without such a default was read without a value");
  return d;
}

static double stated_integer(const Params& p, int i, double lo, double hi) {
  const Default& d = stated(p, i, Default::Kind::number);
  if (!d.integer || d.number < lo || d.number > hi)
    internal_failure("a parameter without such a default was read without a value");
  return d.number;
}

const NdArray& Args::array(int i) { return array_object(i, false)->value; }
NdArray& Args::array_mut(int i) { return array_object(i, true)->value; }
double Args::f64(int i) { return v_[i] ? convert(i, to_f64) : stated(p_, i, Default::Kind::number).number; }
std::int64_t Args::i64(int i) {
  return v_[i] ? convert(i, to_i64) : static_cast<std::int64_t>(stated_integer(p_, i, -0x1p53, 0x1p53));
}
std::int32_t Args::i32(int i) {
  return v_[i] ? convert(i, to_i32) : static_cast<std::int32_t>(stated_integer(p_, i, INT32_MIN, INT32_MAX));
}
std::uint64_t Args::u64(int i) {
  return v_[i] ? convert(i, to_u64) : static_cast<std::uint64_t>(stated_integer(p_, i, 0, 0x1p53));
}
bool Args::boolean(int i) { return v_[i] ? convert(i, to_bool) : stated(p_, i, Default::Kind::truth).number != 0; }
std::string_view Args::str(int i) { return v_[i] ? convert(i, to_str) : stated(p_, i, Default::Kind::text).text; }
std::vector<std::int64_t> Args::i64_list(int i) { return convert(i, to_i64_list); }

// ---------------------------------------------------------------------------

PyObject* wrap_tuple(std::span<NdArray> arrays) {
  PyRef t = PyRef::check(PyTuple_New(static_cast<Py_ssize_t>(arrays.size())));
  for (std::size_t i = 0; i < arrays.size(); ++i)
    if (PyTuple_SetItem(t.get(), static_cast<Py_ssize_t>(i), wrap(std::move(arrays[i]))) < 0) throw PyErrorSet{};
  return t.release();
}

void append_wrapped(PyObject* list, NdArray&& a) {
  PyRef item(wrap(std::move(a)));
  if (PyList_Append(list, item.get()) < 0) throw PyErrorSet{};
}

}  // namespace trevask
