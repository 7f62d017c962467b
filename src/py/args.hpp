// The argument layer: a call matched against an entry point's parameter
// record (`Params`, read from its text signature: signature.hpp), typed
// conversions of the parameters with the argument note on failure, and the
// borrows of array arguments held for the call.
//
// An entry point (declared by its row in entry_points.hpp, here
// F(fn_full, "full(shape, fill_value)")) looks like this:
//
//   PyObject* fn_full(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
//     static constexpr const Params& P = params_of<fn_full>;
//     return boundary([&] {
//       Args a(P, args, nargs, kwnames);       // matching errors, no note
//       double v = a.f64(1);                    // conversion errors get "while processing 'fill_value'"
//       Shape s = parse_shape_arg(a[0]);        // body-side conversion (values.hpp), no note
//       return wrap(NdArray::filled(std::move(s), v));
//     });
//   }
//
// Borrows taken through `Args` are released when it goes out of scope, after
// the result has been wrapped, on every path.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/ndarray.hpp"
#include "py/objects.hpp"
#include "py/ref.hpp"
#include "py/signature.hpp"

namespace trevask {

// Adds "while processing '<name>'" to the exception being raised.
void add_argument_note(const char* name);
// In a catch handler of a failed conversion of argument `name`: sets the
// Python exception for the exception in flight as the entry boundary does
// (set_python_error_from_current), adds the note and throws PyErrorSet; the
// forced unwind that ends a daemon thread at exit passes through unchanged.
[[noreturn]] void rethrow_noted(const char* name);

// ---------------------------------------------------------------------------
// Argument matching against an entry point's Params.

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

template <class Conv>
auto Args::convert(int i, Conv&& conv) -> decltype(conv(static_cast<PyObject*>(nullptr))) {
  try {
    return conv(v_[i]);
  } catch (...) {
    rethrow_noted(p_.names[i]);
  }
}

}  // namespace trevask
