// The argument layer: matching calls against parameter lists, the argument
// note, and the typed conversions of `Args`.
#include <cstdint>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "py/args.hpp"
#include "py/boundary.hpp"
#include "py/values.hpp"

namespace trevask {

// ---------------------------------------------------------------------------
// The argument note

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

void rethrow_noted(const char* name) {
  if (!std::current_exception()) throw;  // a daemon thread's forced unwind at exit passes through (boundary)
  set_python_error_from_current();
  add_argument_note(name);
  throw PyErrorSet{};
}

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

// The interned str of a parameter name (names are static texts, found by
// address), made on first use; nullptr when it cannot be made. A keyword
// written in the caller's code is that same interned object, so most
// keywords are matched by identity, without comparing texts. With the
// interpreter lock held.
static PyObject* interned_name(const char* name) noexcept {
  constexpr std::size_t kSlots = 4096;  // above the count of parameter names of every entry point
  constexpr std::size_t kProbes = 16;   // beyond: compared as text
  struct Slot {
    const char* name;
    PyObject* str;
  };
  static Slot slots[kSlots];
  std::size_t h = (reinterpret_cast<std::uintptr_t>(name) >> 3) % kSlots;
  for (std::size_t probes = 0; probes < kProbes; ++probes, h = (h + 1) % kSlots) {
    if (slots[h].name == name) return slots[h].str;
    if (!slots[h].name) {
      PyObject* s = PyUnicode_InternFromString(name);  // kept for the life of the process
      if (!s) {
        PyErr_Clear();
        return nullptr;
      }
      slots[h] = {name, s};
      return s;
    }
  }
  return nullptr;
}

// Index of the parameter a keyword names: a positional one, the
// keyword-only one (npos), or -1.
static int keyword_slot(const Params& p, PyObject* key) {
  if (PyUnicode_Check(key)) {
    for (int j = 0; j < p.npos; ++j)
      if (key == interned_name(p.names[j])) return j;
    if (p.kwonly && key == interned_name(p.kwonly)) return p.npos;
    for (int j = 0; j < p.npos; ++j)
      if (PyUnicode_CompareWithASCIIString(key, p.names[j]) == 0) return j;
    if (p.kwonly && PyUnicode_CompareWithASCIIString(key, p.kwonly) == 0) return p.npos;
  }
  return -1;
}

// A keyword the caller wrote that names no parameter. The name is put into
// the text as the object it is (its str(), as the interpreter quotes it), not
// through a C string, so a NUL or a lone surrogate in it stays as given.
[[noreturn, gnu::cold, gnu::noinline]] static void unexpected_keyword(const Params& p, PyObject* key) {
  PyErr_Format(PyExc_TypeError, "%s got an unexpected keyword argument '%S'", p.full_name().c_str(), key);
  throw PyErrorSet{};
}

static void place_keyword(const Params& p, PyObject** v, PyObject* key, PyObject* value) {
  int j = keyword_slot(p, key);
  if (j < 0) unexpected_keyword(p, key);
  if (v[j]) type_error(p.full_name() + " got multiple values for argument '" + p.names[j] + "'");
  v[j] = value;
}

void Args::match_keywords(PyObject* const* kwvalues, PyObject* kwnames, Py_ssize_t) {
  Py_ssize_t nk = PyTuple_Size(kwnames);
  for (Py_ssize_t i = 0; i < nk; ++i) place_keyword(p_, v_, PyTuple_GetItem(kwnames, i), kwvalues[i]);
}

void Args::check_missing(Py_ssize_t nargs) {
  if (nargs >= p_.nreq) return;
  bool all_given = true;
  for (int j = 0; j < p_.nreq; ++j) all_given &= v_[j] != nullptr;
  if (all_given) return;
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

//

}  // namespace trevask
