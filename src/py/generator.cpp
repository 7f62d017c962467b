// Entry points of the Generator class: the constructor and its 17 methods
// (bodies in random/generator.hpp), twelve of them the draws of float
// parameters and a size made from their rows. Every method holds a shared
// borrow of the instance for the whole call.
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

using Gen = random::Generator;
const Gen& gen(PyObject* self) noexcept { return gen_object(self)->value; }

// A method's call: the shared borrow of the instance taken first, then the
// arguments matched, then body(generator, arguments).
template <class Body>
PyObject* method_call(const Params& P, PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                      Body&& body) {
  return boundary([&]() -> PyObject* {
    ReadBorrow hold = borrow_generator(self);
    Args a(P, args, nargs, kwnames);
    return body(gen(self), a);
  });
}

// The draws of float parameters and a size, the forms of their rows:
// generator_fill (random, standard_normal, uniform, normal, beta, gamma,
// exponential, cauchy, weibull: parallel fills) and generator_sequential
// (laplace, logistic, poisson).
template <Fill How>
struct GeneratorDraw {
  template <class Draw>
  PyObject* operator()(const Params& P, PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                       Draw draw) const {
    return method_call(P, self, args, nargs, kwnames,
                       [&](const Gen& g, Args& a) { return float_draw<How>(a, draw, g); });
  }
};
constexpr GeneratorDraw<Fill::parallel> generator_fill{};
constexpr GeneratorDraw<Fill::sequential> generator_sequential{};

}  // namespace

// The draws of float parameters and a size.
#undef TV_FORM_generator_fill
#undef TV_FORM_generator_sequential
#define TV_FORM_generator_fill TV_DEFINE_ENTRY
#define TV_FORM_generator_sequential TV_DEFINE_ENTRY
TV_DEFINE_FORM_ENTRIES()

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
// Integers and counts

PyObject* generator_integers(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return method_call(params_of<generator_integers>, self, args, nargs, kwnames, [](const Gen& g, Args& a) {
    const std::int64_t low = a.i64(0);
    const std::optional<std::int64_t> high = a.optional_i64(1);
    const bool endpoint = a.boolean(3);
    // checked before the size
    const random::IntegerBounds range = random::integer_bounds(low, high, endpoint);
    Shape size = parse_size(a[2]);
    Interrupt interrupt(signal_check());
    return wrap(g.integers(range, std::move(size), interrupt));
  });
}

PyObject* generator_binomial(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return method_call(params_of<generator_binomial>, self, args, nargs, kwnames, [](const Gen& g, Args& a) {
    const std::uint64_t n = a.u64(0);
    const double p = a.f64(1);
    Shape size = parse_size(a[2]);
    Interrupt interrupt(signal_check());
    return wrap(g.binomial(n, p, std::move(size), interrupt));
  });
}

// ---------------------------------------------------------------------------
// Samples and permutations

PyObject* generator_choice(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return method_call(params_of<generator_choice>, self, args, nargs, kwnames, [](const Gen& g, Args& a) -> PyObject* {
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
    Interrupt interrupt(signal_check());
    NdArray res = g.choice(pop, count, replace, interrupt);
    if (!count) return py_float(res.first()[0]);
    return wrap(std::move(res));
  });
}

PyObject* generator_shuffle(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return method_call(params_of<generator_shuffle>, self, args, nargs, kwnames, [](const Gen& g, Args& a) {
    PyObject* src = a[0];
    if (!is_ndarray(src)) type_error("Expected ndarray");
    ArrayObject* ao = array_object(src);
    if (ao->value.ndim() != 1) value_error("shuffle only works for 1D arrays");
    WriteBorrow write(ao->access);
    Interrupt interrupt(signal_check());
    g.shuffle(ao->value, interrupt);
    return py_none();
  });
}

PyObject* generator_permutation(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return method_call(params_of<generator_permutation>, self, args, nargs, kwnames, [](const Gen& g, Args& a) {
    PyObject* src = a[0];
    std::uint64_t n;
    Interrupt interrupt(signal_check());
    if (try_index_u64(src, &n)) return wrap(g.permutation(n, interrupt));
    if (!is_ndarray(src)) type_error("Expected integer or ndarray");
    ArrayObject* ao = array_object(src);
    ReadBorrow read(ao->access);
    return wrap(g.permutation(ao->value, interrupt));
  });
}

}  // namespace trevask
