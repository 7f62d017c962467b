// Entry points of the reductions: sums, means, products, extremes and range,
// variance and standard deviation, positions of extremes, truth tests and
// counts, running sums and products, and the ndarray methods of these. The
// bodies are in src/reductions/ (reduce.hpp).
//
// The module functions sum, mean, var, std, max, min, argmin and argmax
// release the interpreter lock around the body as release_lock_for
// (py/boundary.hpp) says for reductions, keeping the operand borrowed meanwhile; every
// other entry point holds the lock throughout.
#include <cstddef>
#include <cstdint>
#include <optional>

#include "py/args.hpp"
#include "py/boundary.hpp"
#include "py/entry_points.hpp"
#include "py/objects.hpp"
#include "reductions/reduce.hpp"

namespace trevask {

namespace {

using reductions::Axis;

// The quick path of the module functions below: a positional call of one
// ndarray of the class itself that no writer holds (and None for the axis
// where there is one) is served without the argument matching and, as the
// body runs no Python code and keeps the lock, without taking the borrow
// (peek_operand); with `below_release`, only for operands small enough to
// keep the lock. Null for every other call, which takes the `Args` path.
const NdArray* quick_operand(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, bool with_axis,
                             bool below_release) {
  if (kwnames || nargs < 1 || nargs > (with_axis ? 2 : 1) || (nargs == 2 && args[1] != Py_None)) return nullptr;
  if (peek_operand(args[0], true) != Operand::held) return nullptr;
  const NdArray& x = array_object(args[0])->value;
  return below_release && release_lock_for(Work::reduction, x.size()) ? nullptr : &x;
}

// The same for the methods: no argument, or None for the axis.
bool quick_method(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return !kwnames && (nargs == 0 || (nargs == 1 && args[0] == Py_None));
}

// Module functions of x and an axis: convert both, compute, wrap with the
// lock held; the borrow ends after the wrapping. released_axis_fn computes
// with the lock released as release_lock_for says (its quick path only for
// operands that keep it), held_axis_fn with the lock held throughout.
template <bool Release>
struct AxisFn {
  template <class Body>
  PyObject* operator()(const Params& P, PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                       Body body) const {
    return boundary([&] {
      if (const NdArray* q = quick_operand(args, nargs, kwnames, true, Release)) return wrap(body(*q, std::nullopt));
      Args a(P, args, nargs, kwnames);
      const NdArray& x = a.array(0);
      const Axis axis = a.optional_i64(1);
      NdArray r;
      {
        NoGil unlocked(Release && release_lock_for(Work::reduction, x.size()));
        r = body(x, axis);
      }
      return wrap(std::move(r));
    });
  }
};
constexpr AxisFn<true> released_axis_fn{};
constexpr AxisFn<false> held_axis_fn{};

// Method with an axis parameter: self is borrowed (a busy self raises without
// a note) before the axis is converted.
template <class Body>
PyObject* axis_method(const Params& P, PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                      Body body) {
  return boundary([&] {
    if (quick_method(args, nargs, kwnames)) {
      peek_self(self);
      return wrap(body(array_object(self)->value, std::nullopt));
    }
    Args a(P, args, nargs, kwnames);
    ReadBorrow hold = read_self(self);
    const Axis axis = a.optional_i64(0);
    return wrap(body(array_object(self)->value, axis));
  });
}

// argmin/argmax: the flat position as an int, the lock released for large
// operands.
template <class Body>
PyObject* released_position_fn(const Params& P, PyObject*, PyObject* const* args, Py_ssize_t nargs,
                               PyObject* kwnames, Body body) {
  return boundary([&] {
    if (const NdArray* q = quick_operand(args, nargs, kwnames, false, true))
      return py_int(static_cast<long long>(body(*q)));
    Args a(P, args, nargs, kwnames);
    const NdArray& x = a.array(0);
    std::size_t at;
    {
      NoGil unlocked(release_lock_for(Work::reduction, x.size()));
      at = body(x);
    }
    return py_int(static_cast<long long>(at));
  });
}

template <class Body>
PyObject* position_axis_fn(const Params& P, PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                           Body body) {
  return boundary([&] {
    if (const NdArray* q = quick_operand(args, nargs, kwnames, true, false)) return wrap(body(*q, std::nullopt));
    Args a(P, args, nargs, kwnames);
    const NdArray& x = a.array(0);
    const std::optional<std::int32_t> axis = a.optional_i32(1);
    return wrap(body(x, axis));
  });
}

template <class Body>
PyObject* truth_fn(const Params& P, PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                   Body body) {
  return boundary([&] {
    if (const NdArray* q = quick_operand(args, nargs, kwnames, false, false)) return py_bool(body(*q));
    Args a(P, args, nargs, kwnames);
    return py_bool(body(a.array(0)));
  });
}

// Methods without arguments on self, the lock held.
template <class Body>
PyObject* position_method(PyObject* self, Body body) {
  return boundary([&] {
    peek_self(self);  // (the body runs no Python code)
    return py_int(static_cast<long long>(body(array_object(self)->value)));
  });
}

template <class Body>
PyObject* truth_method(PyObject* self, Body body) {
  return boundary([&] {
    peek_self(self);  // (the body runs no Python code)
    return py_bool(body(array_object(self)->value));
  });
}

}  // namespace

// The entry points of the rows of the forms above.
#undef TV_FORM_released_axis_fn
#undef TV_FORM_held_axis_fn
#undef TV_FORM_released_position_fn
#undef TV_FORM_position_axis_fn
#undef TV_FORM_truth_fn
#undef TV_FORM_axis_method
#define TV_FORM_released_axis_fn TV_DEFINE_ENTRY
#define TV_FORM_held_axis_fn TV_DEFINE_ENTRY
#define TV_FORM_released_position_fn TV_DEFINE_ENTRY
#define TV_FORM_position_axis_fn TV_DEFINE_ENTRY
#define TV_FORM_truth_fn TV_DEFINE_ENTRY
#define TV_FORM_axis_method TV_DEFINE_ENTRY
TV_DEFINE_FORM_ENTRIES()

// ---------------------------------------------------------------------------
// count_nonzero, and the methods without arguments (the lock held)

PyObject* fn_count_nonzero(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const Params& P = params_of<fn_count_nonzero>;
  return boundary([&] {
    Args a(P, args, nargs, kwnames);
    return py_int(static_cast<long long>(reductions::count_nonzero(a.array(0))));
  });
}

PyObject* ndarray_argmax(PyObject* self, PyObject*) { return position_method(self, reductions::argmax_flat); }
PyObject* ndarray_argmin(PyObject* self, PyObject*) { return position_method(self, reductions::argmin_flat); }
PyObject* ndarray_all(PyObject* self, PyObject*) { return truth_method(self, reductions::all_nonzero); }
PyObject* ndarray_any(PyObject* self, PyObject*) { return truth_method(self, reductions::any_nonzero); }

}  // namespace trevask
