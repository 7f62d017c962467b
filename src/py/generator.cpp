// Entry points of the Generator class: the constructor and its 17 methods
// (bodies in random/generator.hpp). Every method holds a shared borrow of the
// instance for the whole call.
#include <new>

#include "core/strided.hpp"
#include "py/args.hpp"
#include "py/boundary.hpp"
#include "py/entry_points.hpp"
#include "py/random.hpp"
#include "random/generator.hpp"

namespace trevask {

namespace {

GeneratorObject* gen_object(PyObject* self) noexcept { return reinterpret_cast<GeneratorObject*>(self); }

ReadBorrow borrow_generator(PyObject* self) { return ReadBorrow(gen_object(self)->access); }

const random::Generator& gen(PyObject* self) noexcept { return gen_object(self)->value; }

}  // namespace

PyObject* generator_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  static constexpr const Params& P = params_of<generator_new>;
  return boundary([&]() -> PyObject* {
    Args a(P, args, kwargs);
    const bool has_seed = !a.none_or_absent(0);
    const std::uint64_t seed = has_seed ? a.u64(0) : 0;
    auto alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(type, Py_tp_alloc));
    PyObject* o = alloc(type, 0);
    if (!o) throw PyErrorSet{};
    GeneratorObject* g = gen_object(o);
    new (&g->value) random::Generator{has_seed, seed};
    new (&g->access) AccessWord(0);
    return o;
  });
}

// ---------------------------------------------------------------------------
// Continuous draws

PyObject* generator_random(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const Params& P = params_of<generator_random>;
  return boundary([&] {
    ReadBorrow hold = borrow_generator(self);
    Args a(P, args, nargs, kwnames);
    Shape size = parse_size(a[0]);
    return wrap_draw(size, [&] { return gen(self).random(std::move(size)); });
  });
}

PyObject* generator_standard_normal(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const Params& P = params_of<generator_standard_normal>;
  return boundary([&] {
    ReadBorrow hold = borrow_generator(self);
    Args a(P, args, nargs, kwnames);
    Shape size = parse_size(a[0]);
    return wrap_draw(size, [&] { return gen(self).standard_normal(std::move(size)); });
  });
}

PyObject* generator_uniform(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const Params& P = params_of<generator_uniform>;
  return boundary([&] {
    ReadBorrow hold = borrow_generator(self);
    Args a(P, args, nargs, kwnames);
    const double low = a.f64(0);
    const double high = a.f64(1);
    Shape size = parse_size(a[2]);
    return wrap_draw(size, [&] { return gen(self).uniform(low, high, std::move(size)); });
  });
}

PyObject* generator_normal(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const Params& P = params_of<generator_normal>;
  return boundary([&] {
    ReadBorrow hold = borrow_generator(self);
    Args a(P, args, nargs, kwnames);
    const double loc = a.f64(0);
    const double scale = a.f64(1);
    Shape size = parse_size(a[2]);
    return wrap_draw(size, [&] { return gen(self).normal(loc, scale, std::move(size)); });
  });
}

PyObject* generator_beta(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const Params& P = params_of<generator_beta>;
  return boundary([&] {
    ReadBorrow hold = borrow_generator(self);
    Args a(P, args, nargs, kwnames);
    const double alpha = a.f64(0);
    const double beta = a.f64(1);
    Shape size = parse_size(a[2]);
    return wrap_draw(size, [&] { return gen(self).beta(alpha, beta, std::move(size)); });
  });
}

PyObject* generator_gamma(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const Params& P = params_of<generator_gamma>;
  return boundary([&] {
    ReadBorrow hold = borrow_generator(self);
    Args a(P, args, nargs, kwnames);
    const double shape = a.f64(0);
    const double scale = a.f64(1);
    Shape size = parse_size(a[2]);
    return wrap_draw(size, [&] { return gen(self).gamma(shape, scale, std::move(size)); });
  });
}

PyObject* generator_exponential(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const Params& P = params_of<generator_exponential>;
  return boundary([&] {
    ReadBorrow hold = borrow_generator(self);
    Args a(P, args, nargs, kwnames);
    const double scale = a.f64(0);
    Shape size = parse_size(a[1]);
    return wrap_draw(size, [&] { return gen(self).exponential(scale, std::move(size)); });
  });
}

PyObject* generator_cauchy(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const Params& P = params_of<generator_cauchy>;
  return boundary([&] {
    ReadBorrow hold = borrow_generator(self);
    Args a(P, args, nargs, kwnames);
    const double loc = a.f64(0);
    const double scale = a.f64(1);
    Shape size = parse_size(a[2]);
    return wrap_draw(size, [&] { return gen(self).cauchy(loc, scale, std::move(size)); });
  });
}

PyObject* generator_weibull(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const Params& P = params_of<generator_weibull>;
  return boundary([&] {
    ReadBorrow hold = borrow_generator(self);
    Args a(P, args, nargs, kwnames);
    const double mult = a.f64(0);
    const double scale = a.f64(1);
    Shape size = parse_size(a[2]);
    return wrap_draw(size, [&] { return gen(self).weibull(mult, scale, std::move(size)); });
  });
}

PyObject* generator_laplace(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const Params& P = params_of<generator_laplace>;
  return boundary([&] {
    ReadBorrow hold = borrow_generator(self);
    Args a(P, args, nargs, kwnames);
    const double loc = a.f64(0);
    const double scale = a.f64(1);
    return wrap(gen(self).laplace(loc, scale, parse_size(a[2])));
  });
}

PyObject* generator_logistic(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const Params& P = params_of<generator_logistic>;
  return boundary([&] {
    ReadBorrow hold = borrow_generator(self);
    Args a(P, args, nargs, kwnames);
    const double loc = a.f64(0);
    const double scale = a.f64(1);
    return wrap(gen(self).logistic(loc, scale, parse_size(a[2])));
  });
}

// ---------------------------------------------------------------------------
// Integers and counts

PyObject* generator_integers(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const Params& P = params_of<generator_integers>;
  return boundary([&] {
    ReadBorrow hold = borrow_generator(self);
    Args a(P, args, nargs, kwnames);
    const std::int64_t low = a.i64(0);
    const std::optional<std::int64_t> high = a.optional_i64(1);
    const bool endpoint = a.boolean(3);
    const random::IntegerBounds range = random::integer_bounds(low, high, endpoint);  // checked before the size
    return wrap(gen(self).integers(range, parse_size(a[2])));
  });
}

PyObject* generator_binomial(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const Params& P = params_of<generator_binomial>;
  return boundary([&] {
    ReadBorrow hold = borrow_generator(self);
    Args a(P, args, nargs, kwnames);
    const std::uint64_t n = a.u64(0);
    const double p = a.f64(1);
    return wrap(gen(self).binomial(n, p, parse_size(a[2])));
  });
}

PyObject* generator_poisson(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const Params& P = params_of<generator_poisson>;
  return boundary([&] {
    ReadBorrow hold = borrow_generator(self);
    Args a(P, args, nargs, kwnames);
    const double lam = a.f64(0);
    return wrap(gen(self).poisson(lam, parse_size(a[1])));
  });
}

// ---------------------------------------------------------------------------
// Samples and permutations

PyObject* generator_choice(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const Params& P = params_of<generator_choice>;
  return boundary([&]() -> PyObject* {
    ReadBorrow hold = borrow_generator(self);
    Args a(P, args, nargs, kwnames);
    const std::optional<std::uint64_t> count = a.optional_u64(1);
    const bool replace = a.boolean(2);
    // The population, row-major: an array's elements (read in place when it
    // is row-major, under a shared borrow) or a list's items.
    ReadBorrow read;
    Buffer keep;
    std::span<const double> pop;
    PyObject* src = a[0];
    if (is_ndarray(src)) {
      ArrayObject* ao = array_object(src);
      read = ReadBorrow(ao->access);
      pop = {strided::row_major_read(ao->value, keep), ao->value.size()};
    } else if (PyList_Check(src)) {
      // Item conversions may run Python code that changes the list.
      for (Py_ssize_t i = 0; i < PyList_Size(src); ++i) {
        PyRef item = PyRef::borrow(PyList_GetItem(src, i));
        keep.push_back(to_f64(item.get()));
      }
      pop = {keep.data(), keep.size()};
    } else {
      type_error("a must be array-like");
    }
    NdArray res = gen(self).choice(pop, count, replace);
    if (!count) return py_float(res.first()[0]);
    return wrap(std::move(res));
  });
}

PyObject* generator_shuffle(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const Params& P = params_of<generator_shuffle>;
  return boundary([&] {
    ReadBorrow hold = borrow_generator(self);
    Args a(P, args, nargs, kwnames);
    PyObject* src = a[0];
    if (!is_ndarray(src)) type_error("Expected ndarray");
    ArrayObject* ao = array_object(src);
    if (ao->value.ndim() != 1) value_error("shuffle only works for 1D arrays");
    WriteBorrow write(ao->access);
    gen(self).shuffle(ao->value);
    return py_none();
  });
}

PyObject* generator_permutation(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const Params& P = params_of<generator_permutation>;
  return boundary([&] {
    ReadBorrow hold = borrow_generator(self);
    Args a(P, args, nargs, kwnames);
    PyObject* src = a[0];
    std::uint64_t n;
    if (try_index_u64(src, &n)) return wrap(gen(self).permutation(n));
    if (!is_ndarray(src)) type_error("Expected integer or ndarray");
    ArrayObject* ao = array_object(src);
    ReadBorrow read(ao->access);
    return wrap(gen(self).permutation(ao->value));
  });
}

}  // namespace trevask
