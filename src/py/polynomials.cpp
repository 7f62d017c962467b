// Entry points of the polynomial functions. The bodies are in
// src/linalg/polynomials.cpp; all of them hold the interpreter lock, and the
// ones whose work grows with an argument poll for signals.
#include <cstdint>

#include "linalg/polynomials.hpp"
#include "py/entry_points.hpp"
#include "py/python.hpp"

namespace trevask {

namespace {

// A count parameter (m) that defaults to 1.
std::uint64_t count_arg(Args& a, int i) { return a.given(i) ? a.u64(i) : 1; }

// Two arrays in, one array out.
template <class Body>
PyObject* two_arrays(const Params& P, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, Body body) {
  return boundary([&] {
    Args a(P, args, nargs, kwnames);
    const NdArray& x = a.array(0);
    const NdArray& y = a.array(1);
    return wrap(body(x, y));
  });
}

}  // namespace

PyObject* fn_polyval_zq(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Params P{"polyval_zq", {"coef", "x"}, 2};
  return two_arrays(P, args, nargs, kwnames, poly::polyval);
}

PyObject* fn_polyder_zq(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Params P{"polyder_zq", {"coef", "m"}, 1};
  return boundary([&] {
    Args a(P, args, nargs, kwnames);
    const NdArray& coef = a.array(0);
    const std::uint64_t m = count_arg(a, 1);
    Interrupt interrupt(check_signals);
    return wrap(poly::polyder(coef, m, interrupt));
  });
}

PyObject* fn_polyint_zq(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Params P{"polyint_zq", {"coef", "m", "k"}, 1};
  return boundary([&] {
    Args a(P, args, nargs, kwnames);
    const NdArray& coef = a.array(0);
    const std::uint64_t m = count_arg(a, 1);
    const double k = a.given(2) ? a.f64(2) : 0.0;
    Interrupt interrupt(check_signals);
    return wrap(poly::polyint(coef, m, k, interrupt));
  });
}

PyObject* fn_polyadd(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Params P{"polyadd", {"a", "b"}, 2};
  return two_arrays(P, args, nargs, kwnames, poly::polyadd);
}

PyObject* fn_polysub(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Params P{"polysub", {"a", "b"}, 2};
  return two_arrays(P, args, nargs, kwnames, poly::polysub);
}

PyObject* fn_polymul(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Params P{"polymul", {"a", "b"}, 2};
  return two_arrays(P, args, nargs, kwnames, poly::polymul);
}

PyObject* fn_polyroots_zq(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Params P{"polyroots_zq", {"coef"}, 1};
  return boundary([&] {
    Args a(P, args, nargs, kwnames);
    return wrap(poly::polyroots(a.array(0)));
  });
}

PyObject* fn_polyfit_zq(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Params P{"polyfit_zq", {"x", "y", "deg"}, 3};
  return boundary([&] {
    Args a(P, args, nargs, kwnames);
    const NdArray& x = a.array(0);
    const NdArray& y = a.array(1);
    const std::uint64_t deg = a.convert(2, [](PyObject* o) {
      const std::uint64_t v = to_u64(o);
      if (v > static_cast<std::uint64_t>(INT32_MAX)) overflow_error("out of range integral type conversion attempted");
      return v;
    });
    Interrupt interrupt(check_signals);
    return wrap(poly::polyfit(x, y, static_cast<std::uint32_t>(deg), interrupt));
  });
}

}  // namespace trevask
