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

}  // namespace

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

PyObject* random_rand(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const Params& P = params_of<random_rand>;
  return boundary([&] {
    Args a(P, args, nargs, kwnames);
    Shape size = shape_from_args(a.extra());
    return wrap_draw(size, [&] { return random::rand(std::move(size)); });
  });
}

PyObject* random_randn(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const Params& P = params_of<random_randn>;
  return boundary([&] {
    Args a(P, args, nargs, kwnames);
    Shape size = shape_from_args(a.extra());
    return wrap_draw(size, [&] { return random::randn(std::move(size)); });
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

PyObject* random_uniform(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const Params& P = params_of<random_uniform>;
  return boundary([&] {
    Args a(P, args, nargs, kwnames);
    const double low = a.f64(0);
    const double high = a.f64(1);
    Shape size = parse_size(a[2]);
    return wrap_draw(size, [&] { return random::uniform(low, high, std::move(size)); });
  });
}

PyObject* random_normal(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const Params& P = params_of<random_normal>;
  return boundary([&] {
    Args a(P, args, nargs, kwnames);
    const double loc = a.f64(0);
    const double scale = a.f64(1);
    Shape size = parse_size(a[2]);
    return wrap_draw(size, [&] { return random::normal(loc, scale, std::move(size)); });
  });
}

PyObject* random_beta(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const Params& P = params_of<random_beta>;
  return boundary([&] {
    Args a(P, args, nargs, kwnames);
    const double alpha = a.f64(0);
    const double beta = a.f64(1);
    Shape size = parse_size(a[2]);
    return wrap_draw(size, [&] { return random::beta(alpha, beta, std::move(size)); });
  });
}

PyObject* random_gamma(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const Params& P = params_of<random_gamma>;
  return boundary([&] {
    Args a(P, args, nargs, kwnames);
    const double shape = a.f64(0);
    const double scale = a.f64(1);
    Shape size = parse_size(a[2]);
    return wrap_draw(size, [&] { return random::gamma(shape, scale, std::move(size)); });
  });
}

PyObject* random_exponential(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const Params& P = params_of<random_exponential>;
  return boundary([&] {
    Args a(P, args, nargs, kwnames);
    const double scale = a.f64(0);
    Shape size = parse_size(a[1]);
    return wrap_draw(size, [&] { return random::exponential(scale, std::move(size)); });
  });
}

}  // namespace trevask
