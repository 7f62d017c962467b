// The Generator class: an optional 64-bit seed, nothing else. Every method
// call builds its own generator (from the seed, or from one draw of the
// thread's OS-keyed generator), draws what it needs and drops it; the sized
// draws of the nine continuous methods use the parallel fills instead.
#include <new>
#include <numeric>
#include <vector>

#include "random/common.hpp"

namespace trevask {

using namespace rnd;

namespace {

GeneratorObject* gen_object(PyObject* self) noexcept { return reinterpret_cast<GeneratorObject*>(self); }

ReadBorrow borrow_generator(PyObject* self) { return ReadBorrow(gen_object(self)->access); }

// The call's own generator.
ChaCha12 call_generator(PyObject* self) {
  const GeneratorObject* g = gen_object(self);
  return ChaCha12::from_u64(g->has_seed ? g->seed : os_draw_u64());
}

PyObject* scalar(double v) { return wrap(NdArray::scalar(v)); }

// Scalar road: one draw of `draw` from the call's generator. Sized road: the
// parallel fill (the instance's seed plays no part).
template <class Draw>
PyObject* continuous(PyObject* self, Shape size, const Draw& draw) {
  if (size.empty()) {
    ChaCha12 g = call_generator(self);
    return scalar(draw(g));
  }
  return wrap(sized_fill(std::move(size), draw));
}

// Sequential road: scalar or sized, every value from one call generator in
// row-major order. A size without elements gives an empty array.
template <class Draw>
PyObject* sequential(PyObject* self, Shape size, const Draw& draw) {
  if (size.empty()) {
    ChaCha12 g = call_generator(self);
    return scalar(draw(g));
  }
  NdArray out = NdArray::uninit(std::move(size));
  if (!out.buf.empty()) {
    ChaCha12 g = call_generator(self);
    for (double& v : out.buf) v = draw(g);
  }
  return wrap(std::move(out));
}

double f64_or(Args& a, int i, double dflt) { return a.given(i) ? a.f64(i) : dflt; }

// An unsigned integer, or false with the conversion error discarded.
bool try_u64(PyObject* o, std::uint64_t* v) {
  try {
    *v = to_u64(o);
    return true;
  } catch (const PyErrorSet&) {
    PyErr_Clear();
    return false;
  }
}

struct LaplaceDraw {
  double loc, scale;
  double operator()(ChaCha12& g) const noexcept {
    const double u = unit_float_52(g.draw_u64());
    if (u < 0.5) return loc + scale * std::log(u + u);
    return loc - scale * std::log((1.0 - u) + (1.0 - u));
  }
};

struct LogisticDraw {
  double loc, scale;
  double operator()(ChaCha12& g) const noexcept {
    const double u = unit_float_52(g.draw_u64());
    return loc + scale * std::log(u / (1.0 - u));
  }
};

struct BinomialDraw {
  BinomialDist d;
  double operator()(ChaCha12& g) const noexcept { return d.sample(g); }
};

struct PoissonDraw {
  double lam, limit;  // limit = exp(-lam)
  PoissonPtrs ptrs;
  double operator()(ChaCha12& g) const noexcept {
    return lam < 12.0 ? poisson_multiplication(g, limit) : ptrs.sample(g);
  }
};

// A 1-D result of `count` elements (overflow and memory checked).
NdArray vector_of(std::uint64_t count) { return NdArray::uninit(Shape{count}); }

}  // namespace

PyObject* generator_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  static constexpr Params P{"__new__", {"seed"}, 1, "Generator"};
  return boundary([&]() -> PyObject* {
    Args a(P, args, kwargs);
    const bool has_seed = !a.none_or_absent(0);
    const std::uint64_t seed = has_seed ? a.u64(0) : 0;
    auto alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(type, Py_tp_alloc));
    PyObject* o = alloc(type, 0);
    if (!o) throw PyErrorSet{};
    GeneratorObject* g = gen_object(o);
    g->has_seed = has_seed;
    g->seed = seed;
    new (&g->access) AccessWord(0);
    return o;
  });
}

// ---------------------------------------------------------------------------
// Continuous draws

PyObject* generator_random(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Params P{"random", {"size"}, 0, "Generator"};
  return boundary([&] {
    ReadBorrow hold = borrow_generator(self);
    Args a(P, args, nargs, kwnames);
    return continuous(self, parse_size(a[0]), UniformDraw{0.0, 1.0});
  });
}

PyObject* generator_standard_normal(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Params P{"standard_normal", {"size"}, 0, "Generator"};
  return boundary([&] {
    ReadBorrow hold = borrow_generator(self);
    Args a(P, args, nargs, kwnames);
    return continuous(self, parse_size(a[0]), NormalDraw{0.0, 1.0});
  });
}

PyObject* generator_uniform(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Params P{"uniform", {"low", "high", "size"}, 0, "Generator"};
  return boundary([&] {
    ReadBorrow hold = borrow_generator(self);
    Args a(P, args, nargs, kwnames);
    const double low = f64_or(a, 0, 0.0);
    const double high = f64_or(a, 1, 1.0);
    Shape size = parse_size(a[2]);
    return continuous(self, std::move(size), UniformDraw{low, uniform_scale(low, high)});
  });
}

PyObject* generator_normal(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Params P{"normal", {"loc", "scale", "size"}, 0, "Generator"};
  return boundary([&] {
    ReadBorrow hold = borrow_generator(self);
    Args a(P, args, nargs, kwnames);
    const double loc = f64_or(a, 0, 0.0);
    const double scale = f64_or(a, 1, 1.0);
    Shape size = parse_size(a[2]);
    if (!std::isfinite(scale)) value_error("variation parameter is non-finite in (log)normal distribution");
    return continuous(self, std::move(size), NormalDraw{loc, scale});
  });
}

PyObject* generator_beta(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Params P{"beta", {"a", "b", "size"}, 2, "Generator"};
  return boundary([&] {
    ReadBorrow hold = borrow_generator(self);
    Args a(P, args, nargs, kwnames);
    const double alpha = a.f64(0);
    const double beta = a.f64(1);
    Shape size = parse_size(a[2]);
    if (!(alpha > 0.0)) value_error("alpha is not positive in beta distribution");
    if (!(beta > 0.0)) value_error("beta is not positive in beta distribution");
    return continuous(self, std::move(size), BetaDraw{BetaDist(alpha, beta)});
  });
}

PyObject* generator_gamma(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Params P{"gamma", {"shape_param", "scale", "size"}, 1, "Generator"};
  return boundary([&] {
    ReadBorrow hold = borrow_generator(self);
    Args a(P, args, nargs, kwnames);
    const double shape = a.f64(0);
    const double scale = f64_or(a, 1, 1.0);
    Shape size = parse_size(a[2]);
    if (!(shape > 0.0)) value_error("shape is not positive in gamma distribution");
    if (!(scale > 0.0)) value_error("scale is not positive in gamma distribution");
    return continuous(self, std::move(size), GammaDraw{GammaDist(shape, scale)});
  });
}

PyObject* generator_exponential(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Params P{"exponential", {"scale", "size"}, 0, "Generator"};
  return boundary([&] {
    ReadBorrow hold = borrow_generator(self);
    Args a(P, args, nargs, kwnames);
    const double scale = f64_or(a, 0, 1.0);
    Shape size = parse_size(a[1]);
    const double lambda = 1.0 / scale;
    if (std::isnan(lambda) || std::signbit(lambda))
      value_error("lambda is negative (including -0.0) or NaN in exponential distribution");
    return continuous(self, std::move(size), ExponentialDraw{1.0 / lambda});
  });
}

PyObject* generator_cauchy(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Params P{"cauchy", {"loc", "scale", "size"}, 0, "Generator"};
  return boundary([&] {
    ReadBorrow hold = borrow_generator(self);
    Args a(P, args, nargs, kwnames);
    const double loc = f64_or(a, 0, 0.0);
    const double scale = f64_or(a, 1, 1.0);
    Shape size = parse_size(a[2]);
    if (!(scale > 0.0)) value_error("scale is not positive in Cauchy distribution");
    return continuous(self, std::move(size), CauchyDraw{loc, scale});
  });
}

PyObject* generator_weibull(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Params P{"weibull", {"a", "scale", "size"}, 1, "Generator"};
  return boundary([&] {
    ReadBorrow hold = borrow_generator(self);
    Args a(P, args, nargs, kwnames);
    const double mult = a.f64(0);
    const double scale = f64_or(a, 1, 1.0);
    Shape size = parse_size(a[2]);
    // `a` multiplies and `scale` is the shape (exponent 1 / scale).
    if (!(mult > 0.0)) value_error("scale is not positive in Weibull distribution");
    if (!(scale > 0.0)) value_error("shape is not positive in Weibull distribution");
    return continuous(self, std::move(size), WeibullDraw{1.0 / scale, mult});
  });
}

PyObject* generator_laplace(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Params P{"laplace", {"loc", "scale", "size"}, 0, "Generator"};
  return boundary([&] {
    ReadBorrow hold = borrow_generator(self);
    Args a(P, args, nargs, kwnames);
    const double loc = f64_or(a, 0, 0.0);
    const double scale = f64_or(a, 1, 1.0);
    return sequential(self, parse_size(a[2]), LaplaceDraw{loc, scale});
  });
}

PyObject* generator_logistic(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Params P{"logistic", {"loc", "scale", "size"}, 0, "Generator"};
  return boundary([&] {
    ReadBorrow hold = borrow_generator(self);
    Args a(P, args, nargs, kwnames);
    const double loc = f64_or(a, 0, 0.0);
    const double scale = f64_or(a, 1, 1.0);
    return sequential(self, parse_size(a[2]), LogisticDraw{loc, scale});
  });
}

// ---------------------------------------------------------------------------
// Integers and counts

PyObject* generator_integers(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Params P{"integers", {"low", "high", "size", "endpoint"}, 1, "Generator"};
  return boundary([&] {
    ReadBorrow hold = borrow_generator(self);
    Args a(P, args, nargs, kwnames);
    const std::int64_t low = a.i64(0);
    const bool has_high = !a.none_or_absent(1);
    const std::int64_t high = has_high ? a.i64(1) : 0;
    const bool endpoint = a.given(3) ? a.boolean(3) : false;
    std::int64_t lo = has_high ? low : 0;
    std::int64_t hi = has_high ? high : low;
    if (endpoint) hi = static_cast<std::int64_t>(static_cast<std::uint64_t>(hi) + 1);
    if (!(lo < hi)) value_error("high must be > low");
    return sequential(self, parse_size(a[2]), IntRange(lo, hi));
  });
}

PyObject* generator_binomial(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Params P{"binomial", {"n", "p", "size"}, 2, "Generator"};
  return boundary([&] {
    ReadBorrow hold = borrow_generator(self);
    Args a(P, args, nargs, kwnames);
    const std::uint64_t n = a.u64(0);
    const double p = a.f64(1);
    Shape size = parse_size(a[2]);
    if (!(p >= 0.0)) value_error("p < 0 or is NaN in binomial distribution");
    if (p > 1.0) value_error("p > 1 in binomial distribution");
    return sequential(self, std::move(size), BinomialDraw{BinomialDist(n, p)});
  });
}

PyObject* generator_poisson(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Params P{"poisson", {"lam", "size"}, 1, "Generator"};
  return boundary([&] {
    ReadBorrow hold = borrow_generator(self);
    Args a(P, args, nargs, kwnames);
    const double lam = a.f64(0);
    Shape size = parse_size(a[1]);
    if (!std::isfinite(lam)) value_error("lambda is infinite or nan in Poisson distribution");
    if (!(lam > 0.0)) value_error("lambda is not positive in Poisson distribution");
    if (lam > 1.844e19)
      value_error("lambda is too large in Poisson distribution; the largest accepted lambda is 1.844e19");
    return sequential(self, std::move(size), PoissonDraw{lam, std::exp(-lam), PoissonPtrs(lam < 12.0 ? 12.0 : lam)});
  });
}

// ---------------------------------------------------------------------------
// Samples and permutations

PyObject* generator_choice(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Params P{"choice", {"a", "size", "replace"}, 1, "Generator"};
  return boundary([&]() -> PyObject* {
    ReadBorrow hold = borrow_generator(self);
    Args a(P, args, nargs, kwnames);
    const bool sized = !a.none_or_absent(1);
    const std::uint64_t count = sized ? a.u64(1) : 1;
    const bool replace = a.given(2) ? a.boolean(2) : true;
    // The population, row-major.
    Buffer pop;
    PyObject* src = a[0];
    if (is_ndarray(src)) {
      ArrayObject* ao = array_object(src);
      ReadBorrow read(ao->access);
      pop = collect_row_major(ao->value);
    } else if (PyList_Check(src)) {
      // Item conversions may run Python code that changes the list.
      for (Py_ssize_t i = 0; i < PyList_Size(src); ++i) {
        PyRef item = PyRef::borrow(PyList_GetItem(src, i));
        pop.push_back(to_f64(item.get()));
      }
    } else {
      type_error("a must be array-like");
    }
    const std::uint64_t n = pop.size();
    if (n == 0) value_error("a must be non-empty");
    if (!replace && count > n) value_error("Cannot take a larger sample than population when 'replace=false'");
    NdArray out = vector_of(count);
    double* o = out.first();
    ChaCha12 g = call_generator(self);
    if (replace) {
      for (std::uint64_t k = 0; k < count; ++k) o[k] = pop[uniform_index(g, n)];
    } else {
      std::vector<std::uint64_t> idx(n);
      std::iota(idx.begin(), idx.end(), std::uint64_t(0));
      shuffle_in_place(g, n, [&](std::uint64_t i, std::uint64_t j) { std::swap(idx[i], idx[j]); });
      for (std::uint64_t k = 0; k < count; ++k) o[k] = pop[idx[k]];
    }
    if (!sized) return py_float(o[0]);
    return wrap(std::move(out));
  });
}

PyObject* generator_shuffle(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Params P{"shuffle", {"a"}, 1, "Generator"};
  return boundary([&] {
    ReadBorrow hold = borrow_generator(self);
    Args a(P, args, nargs, kwnames);
    PyObject* src = a[0];
    if (!is_ndarray(src)) type_error("Expected ndarray");
    ArrayObject* ao = array_object(src);
    if (ao->value.ndim() != 1) value_error("shuffle only works for 1D arrays");
    WriteBorrow write(ao->access);
    NdArray& v = ao->value;
    double* p = v.first();
    const std::ptrdiff_t st = v.strides[0];
    ChaCha12 g = call_generator(self);
    shuffle_in_place(g, v.shape[0], [&](std::uint64_t i, std::uint64_t j) {
      std::swap(p[static_cast<std::ptrdiff_t>(i) * st], p[static_cast<std::ptrdiff_t>(j) * st]);
    });
    return py_none();
  });
}

PyObject* generator_permutation(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Params P{"permutation", {"a"}, 1, "Generator"};
  return boundary([&] {
    ReadBorrow hold = borrow_generator(self);
    Args a(P, args, nargs, kwnames);
    PyObject* src = a[0];
    std::uint64_t n;
    if (try_u64(src, &n)) {
      NdArray out = vector_of(n);
      double* o = out.first();
      for (std::uint64_t k = 0; k < n; ++k) o[k] = static_cast<double>(k);
      ChaCha12 g = call_generator(self);
      shuffle_in_place(g, n, [&](std::uint64_t i, std::uint64_t j) { std::swap(o[i], o[j]); });
      return wrap(std::move(out));
    }
    if (!is_ndarray(src)) type_error("Expected integer or ndarray");
    ArrayObject* ao = array_object(src);
    ReadBorrow read(ao->access);
    Buffer elems = collect_row_major(ao->value);
    const std::uint64_t m = elems.size();
    std::vector<std::uint64_t> idx(m);
    std::iota(idx.begin(), idx.end(), std::uint64_t(0));
    NdArray out = NdArray::uninit(Shape(ao->value.shape));
    ChaCha12 g = call_generator(self);
    shuffle_in_place(g, m, [&](std::uint64_t i, std::uint64_t j) { std::swap(idx[i], idx[j]); });
    double* o = out.first();
    for (std::uint64_t k = 0; k < m; ++k) o[k] = elems[idx[k]];
    return wrap(std::move(out));
  });
}

}  // namespace trevask
