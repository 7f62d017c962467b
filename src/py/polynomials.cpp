// Entry points of the polynomial functions (polyval_zq, polyadd, polysub and
// polymul: rows of the two-array form, polyroots_zq of the one-array form,
// py/linalg.cpp). The bodies are in src/linalg/polynomials.cpp; all of them
// hold the interpreter lock, and the ones whose work grows with an argument
// poll for signals.
#include <cstdint>

#include "linalg/polynomials.hpp"
#include "py/args.hpp"
#include "py/boundary.hpp"
#include "py/entry_points.hpp"
#include "py/values.hpp"

namespace trevask {

PyObject* fn_polyder_zq(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const Params& P = params_of<fn_polyder_zq>;
  return boundary([&] {
    Args a(P, args, nargs, kwnames);
    const NdArray& coef = a.array(0);
    const std::uint64_t m = a.u64(1);
    Interrupt interrupt(signal_check());
    return wrap(linalg::polyder(coef, m, interrupt));
  });
}

PyObject* fn_polyint_zq(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const Params& P = params_of<fn_polyint_zq>;
  return boundary([&] {
    Args a(P, args, nargs, kwnames);
    const NdArray& coef = a.array(0);
    const std::uint64_t m = a.u64(1);
    const double k = a.f64(2);
    Interrupt interrupt(signal_check());
    return wrap(linalg::polyint(coef, m, k, interrupt));
  });
}

PyObject* fn_polyfit_zq(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const Params& P = params_of<fn_polyfit_zq>;
  return boundary([&] {
    Args a(P, args, nargs, kwnames);
    const NdArray& x = a.array(0);
    const NdArray& y = a.array(1);
    const std::uint64_t deg = a.convert(2, [](PyObject* o) {
      const std::uint64_t v = to_u64(o);
      if (v > static_cast<std::uint64_t>(INT32_MAX)) overflow_error("out of range integral type conversion attempted");
      return v;
    });
    Interrupt interrupt(signal_check());
    return wrap(linalg::polyfit(x, y, static_cast<std::uint32_t>(deg), interrupt));
  });
}

}  // namespace trevask
