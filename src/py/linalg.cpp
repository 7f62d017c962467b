// Entry points of the linalg submodule and of the module function cross. The
// bodies are in src/linalg/ (linalg.hpp).
//
// The products (dot, vdot, inner, matmul) and norm release the interpreter
// lock around their bodies, shape tests included; their errors are raised
// once the lock is back. The others hold the lock.
#include <cstdint>
#include <optional>

#include "linalg/linalg.hpp"
#include "py/args.hpp"
#include "py/boundary.hpp"
#include "py/entry_points.hpp"

namespace trevask {

namespace {

PyObject* wrap(linalg::Pair p) { return wrap(std::move(p.first), std::move(p.second)); }

// Two arrays in, one array out, the body run with the lock released.
template <class Body>
PyObject* lock_free_product(const Params& P, PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                            Body body) {
  return boundary([&] {
    Args a(P, args, nargs, kwnames);
    const NdArray& x = a.array(0);
    const NdArray& y = a.array(1);
    NdArray r;
    {
      NoGil released(release_lock_for(Work::linalg, x.size() + y.size()));
      r = body(x, y);
    }
    return wrap(std::move(r));
  });
}

// One array in, a number out (det, trace), the lock held.
template <class Body>
PyObject* array_to_float(const Params& P, PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                         Body body) {
  return boundary([&] {
    Args a(P, args, nargs, kwnames);
    return py_float(body(a.array(0)));
  });
}

// One array in, the body run with the lock held.
template <class Body>
PyObject* one_array(const Params& P, PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                    Body body) {
  return boundary([&] {
    Args a(P, args, nargs, kwnames);
    return wrap(body(a.array(0)));
  });
}

}  // namespace

// The products dot, matmul and inner, det and trace, and the one-array
// functions.
#undef TV_FORM_lock_free_product
#undef TV_FORM_array_to_float
#undef TV_FORM_one_array
#define TV_FORM_lock_free_product TV_DEFINE_ENTRY
#define TV_FORM_array_to_float TV_DEFINE_ENTRY
#define TV_FORM_one_array TV_DEFINE_ENTRY
TV_DEFINE_FORM_ENTRIES()

// ---------------------------------------------------------------------------
// vdot, norm, cross

PyObject* linalg_vdot(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const Params& P = params_of<linalg_vdot>;
  return boundary([&] {
    Args a(P, args, nargs, kwnames);
    const NdArray& x = a.array(0);
    const NdArray& y = a.array(1);
    double s;
    {
      NoGil released(release_lock_for(Work::linalg, x.size() + y.size()));
      s = linalg::vdot(x, y);
    }
    return py_float(s);
  });
}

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

PyObject* fn_cross(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const Params& P = params_of<fn_cross>;
  return boundary([&] {
    Args a(P, args, nargs, kwnames);
    const NdArray& x = a.array(0);
    const NdArray& y = a.array(1);
    return wrap(linalg::cross(x, y));
  });
}

// ---------------------------------------------------------------------------
// Solvers, powers, decompositions

PyObject* linalg_solve(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const Params& P = params_of<linalg_solve>;
  return boundary([&] {
    Args a(P, args, nargs, kwnames);
    const NdArray& A = a.array(0);
    const NdArray& b = a.array(1);
    return wrap(linalg::solve(A, b));
  });
}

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
    Interrupt interrupt(check_signals);
    return wrap(linalg::matrix_power(x, e, interrupt));
  });
}

PyObject* linalg_svd(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const Params& P = params_of<linalg_svd>;
  return boundary([&] {
    Args a(P, args, nargs, kwnames);
    linalg::Triple t = linalg::svd(a.array(0));
    return wrap(std::move(t.first), std::move(t.second), std::move(t.third));
  });
}

}  // namespace trevask
