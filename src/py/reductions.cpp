// Entry points of the reductions: sums, means, products, extremes and range,
// variance and standard deviation, positions of extremes, truth tests and
// counts, running sums and products, and the ndarray methods of these. The
// bodies are in src/reductions/ (reduce.hpp).
//
// The module functions sum, mean, var, std, max, min, argmin and argmax
// release the interpreter lock around the body for operands of at least
// kReleaseElements elements, keeping the operand borrowed meanwhile; every
// other entry point holds the lock throughout.
#include <cstddef>
#include <cstdint>
#include <optional>

#include "py/entry_points.hpp"
#include "py/python.hpp"
#include "reductions/reduce.hpp"

namespace trevask {

namespace {

using red::Axis;

// Below this many elements the work takes less time than handing the lock
// over, and no other thread could run meanwhile: the lock stays held.
constexpr std::size_t kReleaseElements = 8192;

Axis axis_arg(Args& a, int i) {
  if (a.none_or_absent(i)) return std::nullopt;
  return a.i64(i);
}

// Module function: convert x and axis, compute with the lock released, wrap
// with it held; the borrow ends after the wrapping.
template <class Body>
PyObject* released_axis_fn(const Params& P, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, Body body) {
  return boundary([&] {
    Args a(P, args, nargs, kwnames);
    const NdArray& x = a.array(0);
    const Axis axis = axis_arg(a, 1);
    NdArray r;
    {
      NoGil unlocked(x.size() >= kReleaseElements);
      r = body(x, axis);
    }
    return wrap(std::move(r));
  });
}

// Module function holding the lock throughout.
template <class Body>
PyObject* held_axis_fn(const Params& P, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, Body body) {
  return boundary([&] {
    Args a(P, args, nargs, kwnames);
    const NdArray& x = a.array(0);
    const Axis axis = axis_arg(a, 1);
    return wrap(body(x, axis));
  });
}

// Method with an axis parameter: self is borrowed (a busy self raises without
// a note) before the axis is converted.
template <class Body>
PyObject* axis_method(const Params& P, PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                      Body body) {
  return boundary([&] {
    Args a(P, args, nargs, kwnames);
    ReadBorrow hold = read_self(self);
    const Axis axis = axis_arg(a, 0);
    return wrap(body(array_object(self)->value, axis));
  });
}

// argmin/argmax: the flat position as an int, the lock released for large
// operands.
template <class Body>
PyObject* released_position_fn(const Params& P, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                               Body body) {
  return boundary([&] {
    Args a(P, args, nargs, kwnames);
    const NdArray& x = a.array(0);
    std::size_t at;
    {
      NoGil unlocked(x.size() >= kReleaseElements);
      at = body(x);
    }
    return py_int(static_cast<long long>(at));
  });
}

template <class Body>
PyObject* position_axis_fn(const Params& P, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, Body body) {
  return boundary([&] {
    Args a(P, args, nargs, kwnames);
    const NdArray& x = a.array(0);
    std::optional<std::int32_t> axis;
    if (!a.none_or_absent(1)) axis = a.i32(1);
    return wrap(body(x, axis));
  });
}

template <class Body>
PyObject* truth_fn(const Params& P, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, Body body) {
  return boundary([&] {
    Args a(P, args, nargs, kwnames);
    return py_bool(body(a.array(0)));
  });
}

// Methods without arguments on self, the lock held.
template <class Body>
PyObject* position_method(PyObject* self, Body body) {
  return boundary([&] {
    ReadBorrow hold = read_self(self);
    return py_int(static_cast<long long>(body(array_object(self)->value)));
  });
}

template <class Body>
PyObject* truth_method(PyObject* self, Body body) {
  return boundary([&] {
    ReadBorrow hold = read_self(self);
    return py_bool(body(array_object(self)->value));
  });
}

}  // namespace

// ---------------------------------------------------------------------------
// Module functions

PyObject* fn_sum(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const Params& P = params_of<fn_sum>;
  return released_axis_fn(P, args, nargs, kwnames, red::sum);
}

PyObject* fn_mean(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const Params& P = params_of<fn_mean>;
  return released_axis_fn(P, args, nargs, kwnames, red::mean);
}

PyObject* fn_var(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const Params& P = params_of<fn_var>;
  return released_axis_fn(P, args, nargs, kwnames, red::var);
}

PyObject* fn_std(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const Params& P = params_of<fn_std>;
  return released_axis_fn(P, args, nargs, kwnames, red::std_dev);
}

PyObject* fn_max(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const Params& P = params_of<fn_max>;
  return released_axis_fn(P, args, nargs, kwnames, red::max);
}

PyObject* fn_min(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const Params& P = params_of<fn_min>;
  return released_axis_fn(P, args, nargs, kwnames, red::min);
}

PyObject* fn_ptp(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const Params& P = params_of<fn_ptp>;
  return held_axis_fn(P, args, nargs, kwnames, red::ptp);
}

PyObject* fn_argmax(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const Params& P = params_of<fn_argmax>;
  return released_position_fn(P, args, nargs, kwnames, red::argmax_flat);
}

PyObject* fn_argmin(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const Params& P = params_of<fn_argmin>;
  return released_position_fn(P, args, nargs, kwnames, red::argmin_flat);
}

PyObject* fn_argmax_axis(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const Params& P = params_of<fn_argmax_axis>;
  return position_axis_fn(P, args, nargs, kwnames, red::argmax_axis);
}

PyObject* fn_argmin_axis(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const Params& P = params_of<fn_argmin_axis>;
  return position_axis_fn(P, args, nargs, kwnames, red::argmin_axis);
}

PyObject* fn_all(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const Params& P = params_of<fn_all>;
  return truth_fn(P, args, nargs, kwnames, red::all_nonzero);
}

PyObject* fn_any(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const Params& P = params_of<fn_any>;
  return truth_fn(P, args, nargs, kwnames, red::any_nonzero);
}

PyObject* fn_count_nonzero(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const Params& P = params_of<fn_count_nonzero>;
  return boundary([&] {
    Args a(P, args, nargs, kwnames);
    return py_int(static_cast<long long>(red::count_nonzero(a.array(0))));
  });
}

// ---------------------------------------------------------------------------
// Methods (the lock held throughout)

PyObject* ndarray_sum(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const Params& P = params_of<ndarray_sum>;
  return axis_method(P, self, args, nargs, kwnames, red::sum);
}

PyObject* ndarray_mean(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const Params& P = params_of<ndarray_mean>;
  return axis_method(P, self, args, nargs, kwnames, red::mean);
}

PyObject* ndarray_var(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const Params& P = params_of<ndarray_var>;
  return axis_method(P, self, args, nargs, kwnames, red::var);
}

PyObject* ndarray_std(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const Params& P = params_of<ndarray_std>;
  return axis_method(P, self, args, nargs, kwnames, red::std_dev);
}

PyObject* ndarray_max(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const Params& P = params_of<ndarray_max>;
  return axis_method(P, self, args, nargs, kwnames, red::max);
}

PyObject* ndarray_min(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const Params& P = params_of<ndarray_min>;
  return axis_method(P, self, args, nargs, kwnames, red::min);
}

PyObject* ndarray_prod(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const Params& P = params_of<ndarray_prod>;
  return axis_method(P, self, args, nargs, kwnames, red::prod);
}

PyObject* ndarray_cumsum(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const Params& P = params_of<ndarray_cumsum>;
  return axis_method(P, self, args, nargs, kwnames, red::cumsum);
}

PyObject* ndarray_cumprod(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const Params& P = params_of<ndarray_cumprod>;
  return axis_method(P, self, args, nargs, kwnames, red::cumprod);
}

PyObject* ndarray_argmax(PyObject* self, PyObject*) { return position_method(self, red::argmax_flat); }
PyObject* ndarray_argmin(PyObject* self, PyObject*) { return position_method(self, red::argmin_flat); }
PyObject* ndarray_all(PyObject* self, PyObject*) { return truth_method(self, red::all_nonzero); }
PyObject* ndarray_any(PyObject* self, PyObject*) { return truth_method(self, red::any_nonzero); }

}  // namespace trevask
