// The module-level functions of `random`: seed and get_state, the unsized
// draws from the calling thread's generator, the sized parallel fills and
// the sequential randint.
#include "random/common.hpp"
#include "py/entry_points.hpp"

namespace trevask {

using namespace rnd;

namespace {

PyObject* scalar(double v) { return wrap(NdArray::scalar(v)); }

}  // namespace

PyObject* random_seed(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Params P{"seed", {"val"}, 1};
  return boundary([&] {
    Args a(P, args, nargs, kwnames);
    const std::uint64_t val = a.u64(0);
    seed_process_and_thread(val);
    return py_none();
  });
}

PyObject* random_get_state(PyObject*, PyObject*) {
  return boundary([&] {
    PyObject* o = PyLong_FromUnsignedLongLong(base_seed());
    if (!o) throw PyErrorSet{};
    return o;
  });
}

PyObject* random_rand(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Params P{"rand", {}, 0, nullptr, true};
  return boundary([&] {
    Args a(P, args, nargs, kwnames);
    Shape size = shape_from_args(a.extra());
    if (size.empty()) return scalar(unit_float_52(thread_generator().draw_u64()));
    return wrap(sized_fill(std::move(size), UniformDraw{0.0, 1.0}));
  });
}

PyObject* random_randn(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Params P{"randn", {}, 0, nullptr, true};
  return boundary([&] {
    Args a(P, args, nargs, kwnames);
    Shape size = shape_from_args(a.extra());
    if (size.empty()) return scalar(standard_normal(thread_generator()) + 0.0);
    return wrap(sized_fill(std::move(size), NormalDraw{0.0, 1.0}));
  });
}

PyObject* random_randint(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Params P{"randint", {"low", "high", "size"}, 2};
  return boundary([&] {
    Args a(P, args, nargs, kwnames);
    const std::int64_t low = a.i64(0);
    const std::int64_t high = a.i64(1);
    Shape size = parse_size(a[2]);
    if (!(low < high)) value_error("low > high (or equal if exclusive) in uniform distribution");
    const IntRange draw(low, high);
    if (size.empty()) return scalar(draw(thread_generator()));
    NdArray out = NdArray::uninit(std::move(size));
    ChaCha12& g = thread_generator();
    for (double& v : out.buf) v = draw(g);
    return wrap(std::move(out));
  });
}

PyObject* random_uniform(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Params P{"uniform", {"low", "high", "size"}, 0};
  return boundary([&] {
    Args a(P, args, nargs, kwnames);
    const double low = a.given(0) ? a.f64(0) : 0.0;
    const double high = a.given(1) ? a.f64(1) : 1.0;
    Shape size = parse_size(a[2]);
    const UniformDraw draw{low, uniform_scale(low, high)};
    if (size.empty()) return scalar(draw(thread_generator()));
    return wrap(sized_fill(std::move(size), draw));
  });
}

PyObject* random_normal(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Params P{"normal", {"loc", "scale", "size"}, 0};
  return boundary([&] {
    Args a(P, args, nargs, kwnames);
    const double loc = a.given(0) ? a.f64(0) : 0.0;
    const double scale = a.given(1) ? a.f64(1) : 1.0;
    Shape size = parse_size(a[2]);
    if (!std::isfinite(scale)) value_error("variation parameter is non-finite in (log)normal distribution");
    const NormalDraw draw{loc, scale};
    if (size.empty()) return scalar(draw(thread_generator()));
    return wrap(sized_fill(std::move(size), draw));
  });
}

PyObject* random_beta(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Params P{"beta", {"a", "b", "size"}, 2};
  return boundary([&] {
    Args a(P, args, nargs, kwnames);
    const double alpha = a.f64(0);
    const double beta = a.f64(1);
    Shape size = parse_size(a[2]);
    if (!(alpha > 0.0)) value_error("alpha is not positive in beta distribution");
    if (!(beta > 0.0)) value_error("beta is not positive in beta distribution");
    const BetaDraw draw{BetaDist(alpha, beta)};
    if (size.empty()) return scalar(draw(thread_generator()));
    return wrap(sized_fill(std::move(size), draw));
  });
}

PyObject* random_gamma(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Params P{"gamma", {"shape_param", "scale", "size"}, 1};
  return boundary([&] {
    Args a(P, args, nargs, kwnames);
    const double shape = a.f64(0);
    const double scale = a.given(1) ? a.f64(1) : 1.0;
    Shape size = parse_size(a[2]);
    if (!(shape > 0.0)) value_error("shape is not positive in gamma distribution");
    if (!(scale > 0.0)) value_error("scale is not positive in gamma distribution");
    const GammaDraw draw{GammaDist(shape, scale)};
    if (size.empty()) return scalar(draw(thread_generator()));
    return wrap(sized_fill(std::move(size), draw));
  });
}

PyObject* random_exponential(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Params P{"exponential", {"scale", "size"}, 0};
  return boundary([&] {
    Args a(P, args, nargs, kwnames);
    const double scale = a.given(0) ? a.f64(0) : 1.0;
    Shape size = parse_size(a[1]);
    const double rate = 1.0 / scale;
    if (std::isnan(rate) || std::signbit(rate))
      value_error("lambda is negative (including -0.0) or NaN in exponential distribution");
    const ExponentialDraw draw{1.0 / rate};
    if (size.empty()) return scalar(draw(thread_generator()));
    return wrap(sized_fill(std::move(size), draw));
  });
}

}  // namespace trevask
