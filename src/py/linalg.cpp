// Entry points of the linalg submodule and of the module function cross. The
// bodies are in src/linalg/ (linalg.hpp).
//
// The products (dot, vdot, inner, matmul) and norm release the interpreter
// lock around their bodies, shape tests included; their errors are raised
// once the lock is back. The others hold the lock.
#include <cstdint>
#include <optional>

#include "linalg/linalg.hpp"
#include "py/entry_points.hpp"
#include "py/python.hpp"

namespace trevask {

namespace {

PyObject* wrap(linalg::Pair p) { return wrap(std::move(p.first), std::move(p.second)); }

// Two arrays in, one array out, the body run with the lock released.
template <class Body>
PyObject* lock_free_product(const Params& P, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                            Body body) {
  return boundary([&] {
    Args a(P, args, nargs, kwnames);
    const NdArray& x = a.array(0);
    const NdArray& y = a.array(1);
    NdArray r;
    {
      NoGil released;
      r = body(x, y);
    }
    return wrap(std::move(r));
  });
}

// One array in, the body run with the lock held.
template <class Body>
PyObject* one_array(const Params& P, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, Body body) {
  return boundary([&] {
    Args a(P, args, nargs, kwnames);
    return wrap(body(a.array(0)));
  });
}

}  // namespace

// ---------------------------------------------------------------------------
// Products and norms

PyObject* linalg_dot(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const Params& P = params_of<linalg_dot>;
  return lock_free_product(P, args, nargs, kwnames, linalg::dot);
}

PyObject* linalg_matmul(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const Params& P = params_of<linalg_matmul>;
  return lock_free_product(P, args, nargs, kwnames, linalg::matmul);
}

PyObject* linalg_inner(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const Params& P = params_of<linalg_inner>;
  return lock_free_product(P, args, nargs, kwnames, linalg::inner);
}

PyObject* linalg_vdot(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const Params& P = params_of<linalg_vdot>;
  return boundary([&] {
    Args a(P, args, nargs, kwnames);
    const NdArray& x = a.array(0);
    const NdArray& y = a.array(1);
    double s;
    {
      NoGil released;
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
    const std::optional<std::int64_t> axis =
        a.none_or_absent(2) ? std::nullopt : std::optional<std::int64_t>(a.i64(2));
    NdArray r;
    {
      NoGil released;
      r = linalg::norm(x, ord, axis);
    }
    return wrap(std::move(r));
  });
}

PyObject* linalg_trace(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const Params& P = params_of<linalg_trace>;
  return boundary([&] {
    Args a(P, args, nargs, kwnames);
    return py_float(linalg::trace(a.array(0)));
  });
}

PyObject* linalg_diagonal(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const Params& P = params_of<linalg_diagonal>;
  return one_array(P, args, nargs, kwnames, linalg::diagonal);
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
// Closed forms for 2x2 and 3x3 matrices

PyObject* linalg_det(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const Params& P = params_of<linalg_det>;
  return boundary([&] {
    Args a(P, args, nargs, kwnames);
    return py_float(linalg::det(a.array(0)));
  });
}

PyObject* linalg_inv(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const Params& P = params_of<linalg_inv>;
  return one_array(P, args, nargs, kwnames, linalg::inv);
}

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

PyObject* linalg_pinv(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const Params& P = params_of<linalg_pinv>;
  return one_array(P, args, nargs, kwnames, linalg::pinv);
}

PyObject* linalg_eig(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const Params& P = params_of<linalg_eig>;
  return one_array(P, args, nargs, kwnames, linalg::eig);
}

PyObject* linalg_eigh(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const Params& P = params_of<linalg_eigh>;
  return one_array(P, args, nargs, kwnames, linalg::eigh);
}

PyObject* linalg_eigvals(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const Params& P = params_of<linalg_eigvals>;
  return one_array(P, args, nargs, kwnames, linalg::eigvals);
}

PyObject* linalg_svdvals(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const Params& P = params_of<linalg_svdvals>;
  return one_array(P, args, nargs, kwnames, linalg::svdvals);
}

PyObject* linalg_svd(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const Params& P = params_of<linalg_svd>;
  return boundary([&] {
    Args a(P, args, nargs, kwnames);
    linalg::Triple t = linalg::svd(a.array(0));
    return wrap(std::move(t.first), std::move(t.second), std::move(t.third));
  });
}

PyObject* linalg_qr(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const Params& P = params_of<linalg_qr>;
  return one_array(P, args, nargs, kwnames, linalg::qr);
}

PyObject* linalg_cholesky(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const Params& P = params_of<linalg_cholesky>;
  return one_array(P, args, nargs, kwnames, linalg::cholesky);
}

}  // namespace trevask
