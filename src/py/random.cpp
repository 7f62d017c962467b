// Entry points of the `random` submodule's functions (bodies in
// random/functions.hpp and random/state.hpp).
#include "py/random.hpp"

#include "py/args.hpp"
#include "py/boundary.hpp"
#include "py/entry_points.hpp"
#include "random/functions.hpp"
#include "random/state.hpp"

namespace trevask {

namespace {

// rand/randn dimensions: every positional argument that converts to an
// unsigned integer, the others skipped.
Shape shape_from_args(std::span<PyObject* const> args) {
  Shape shape;
  for (PyObject* o : args) {
    std::uint64_t v;
    if (try_index_u64(o, &v)) shape.push_back(v);
  }
  return shape;
}

// rand, randn: a parallel fill of the dimensions given positionally.
PyObject* dims_fill(const Params& P, PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                    NdArray (*draw)(Shape, Interrupt&)) {
  return boundary([&] {
    Args a(P, args, nargs, kwnames);
    Shape size = shape_from_args(a.extra());
    return wrap_draw(size, [&](Interrupt& interrupt) { return draw(std::move(size), interrupt); });
  });
}

// uniform, normal, beta, gamma, exponential: float parameters and a size,
// a parallel fill.
template <class Draw>
PyObject* float_fill(const Params& P, PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                     Draw draw) {
  return boundary([&] {
    Args a(P, args, nargs, kwnames);
    return float_draw<Fill::parallel>(a, draw);
  });
}

}  // namespace

// rand, randn and the draws of float parameters.
#undef TV_FORM_dims_fill
#undef TV_FORM_float_fill
#define TV_FORM_dims_fill TV_DEFINE_ENTRY
#define TV_FORM_float_fill TV_DEFINE_ENTRY
TV_DEFINE_FORM_ENTRIES()

PyObject* random_seed(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const Params& P = params_of<random_seed>;
  return boundary([&] {
    Args a(P, args, nargs, kwnames);
    const std::uint64_t val = a.u64(0);
    random::seed_process_and_thread(val);
    return py_none();
  });
}

PyObject* random_get_state(PyObject*, PyObject*) {
  return boundary([&] {
    PyObject* o = PyLong_FromUnsignedLongLong(random::base_seed());
    if (!o) throw PyErrorSet{};
    return o;
  });
}

PyObject* random_randint(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const Params& P = params_of<random_randint>;
  return boundary([&] {
    Args a(P, args, nargs, kwnames);
    const std::int64_t low = a.i64(0);
    const std::int64_t high = a.i64(1);
    Shape size = parse_size(a[2]);
    return wrap(random::randint(low, high, std::move(size)));
  });
}

}  // namespace trevask
