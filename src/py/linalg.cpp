// Entry points of the linalg submodule and of the module function cross, and
// those of the module functions of the two-array and one-array forms
// (polyval_zq, polyadd, polysub, polymul; polyroots_zq, sort_complex, unique,
// corrcoef_zq). The bodies are in src/linalg/ (linalg.hpp, polynomials.hpp),
// the last three in src/ordering/ and src/statistics/.
//
// The products (dot, vdot, inner, matmul) and norm release the interpreter
// lock around their bodies, shape tests included; their errors are raised
// once the lock is back. The others hold the lock.
#include <cstdint>
#include <optional>
#include <type_traits>

#include "linalg/linalg.hpp"
#include "linalg/polynomials.hpp"
#include "ordering/ordering.hpp"
#include "py/args.hpp"
#include "py/boundary.hpp"
#include "py/entry_points.hpp"
#include "statistics/statistics.hpp"

namespace trevask {

namespace {

// The results of the bodies: an array, two or three arrays (a tuple), a
// number.
PyObject* wrap(linalg::Pair p) { return wrap(std::move(p.first), std::move(p.second)); }
PyObject* wrap(linalg::Triple t) { return wrap(std::move(t.first), std::move(t.second), std::move(t.third)); }
PyObject* wrap(double v) { return py_float(v); }

// Two arrays in (borrowed in order): lock_free_product runs the body with
// the lock released (dot, vdot, inner, matmul), two_arrays with the lock held
// (cross, solve, and the polynomials polyval_zq, polyadd, polysub, polymul).
// A body that takes an Interrupt (the products of a matrix, polyval_zq,
// polymul) gets one that checks for signals, taking the lock back for the
// check where it was let go of (a product of quick operands none:
// kQuickValues).
template <bool ReleaseLock>
struct TwoArrays {
  template <class Body>
  PyObject* operator()(const Params& P, PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                       Body body) const {
    return boundary([&] {
      Args a(P, args, nargs, kwnames);
      const NdArray& x = a.array(0);
      const NdArray& y = a.array(1);
      constexpr bool checks = std::is_invocable_v<Body, const NdArray&, const NdArray&, Interrupt&>;
      if constexpr (ReleaseLock && checks) {
        const std::size_t values = x.size() + y.size();
        return wrap(unlocked(release_lock_for(Work::linalg, values), values,
                             [&](Interrupt& interrupt) { return body(x, y, interrupt); }));
      } else if constexpr (ReleaseLock) {
        decltype(body(x, y)) r;
        {
          NoGil released(release_lock_for(Work::linalg, x.size() + y.size()));
          r = body(x, y);
        }
        return wrap(std::move(r));
      } else if constexpr (checks) {
        Interrupt interrupt(signal_check());
        return wrap(body(x, y, interrupt));
      } else {
        return wrap(body(x, y));
      }
    });
  }
};
constexpr TwoArrays<true> lock_free_product{};
constexpr TwoArrays<false> two_arrays{};

// One array in, the lock held (the decompositions, inv, det, trace,
// diagonal, pinv, svd, svdvals; polyroots_zq, sort_complex, unique,
// corrcoef_zq); a body that takes an Interrupt (the last four) gets one that
// checks for signals.
template <class Body>
PyObject* one_array(const Params& P, PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                    Body body) {
  return boundary([&] {
    Args a(P, args, nargs, kwnames);
    const NdArray& x = a.array(0);
    if constexpr (std::is_invocable_v<Body, const NdArray&, Interrupt&>) {
      Interrupt interrupt(signal_check());
      return wrap(body(x, interrupt));
    } else {
      return wrap(body(x));
    }
  });
}

}  // namespace

// Every function of the three forms.
#undef TV_FORM_lock_free_product
#undef TV_FORM_two_arrays
#undef TV_FORM_one_array
#define TV_FORM_lock_free_product TV_DEFINE_ENTRY
#define TV_FORM_two_arrays TV_DEFINE_ENTRY
#define TV_FORM_one_array TV_DEFINE_ENTRY
TV_DEFINE_FORM_ENTRIES()

// ---------------------------------------------------------------------------
// norm

PyObject* linalg_norm(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const Params& P = params_of<linalg_norm>;
  return boundary([&] {
    Args a(P, args, nargs, kwnames);
    const NdArray& x = a.array(0);
    const double ord = a.none_or_absent(1) ? 2.0 : a.f64(1);
    const std::optional<std::int64_t> axis = a.optional_i64(2);
    NdArray r;
    {
      NoGil released(release_lock_for(Work::linalg, x.size()));
      r = linalg::norm(x, ord, axis);
    }
    return wrap(std::move(r));
  });
}

// ---------------------------------------------------------------------------
// Solvers, powers, decompositions

PyObject* linalg_solve_banded(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const Params& P = params_of<linalg_solve_banded>;
  return boundary([&] {
    Args a(P, args, nargs, kwnames);
    const std::uint64_t lower = a.u64(0);
    const std::uint64_t upper = a.u64(1);
    const NdArray& ab = a.array(2);
    const NdArray& b = a.array(3);
    return wrap(linalg::solve_banded(lower, upper, ab, b));
  });
}

PyObject* linalg_matrix_power(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const Params& P = params_of<linalg_matrix_power>;
  return boundary([&] {
    Args a(P, args, nargs, kwnames);
    const NdArray& x = a.array(0);
    const std::int32_t e = a.i32(1);
    Interrupt interrupt(signal_check());
    return wrap(linalg::matrix_power(x, e, interrupt));
  });
}

}  // namespace trevask
