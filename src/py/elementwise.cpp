// Entry points of the element-wise functions (bodies in src/elementwise/):
// the one-array maps, round (also the method `__round__`), heaviside, clip
// (also the method), the two-array functions, isclose, allclose,
// array_equal, where and iscomplex_cpx.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/interrupt.hpp"
#include "py/python.hpp"
#include "py/entry_points.hpp"
#include "elementwise/functions.hpp"

namespace trevask {

namespace {

using MapBody = NdArray (*)(const NdArray&);
using PairBody = NdArray (*)(const NdArray&, const NdArray&);

// The one-array maps and the two-array functions: the array arguments
// checked and borrowed (in order), the body, the result wrapped, the borrows
// released (the last first). A plain positional call whose arguments are
// ndarrays of the class itself, none being written, is served without the
// general argument matching; every other call (keywords, a wrong count or
// type, a subclass, an array being written) takes the `Args` path, which
// raises the exact errors, so both paths give the same results.
PyObject* map_entry(const Params& P, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, MapBody body) {
  return boundary([&] {
    if (nargs == 1 && !kwnames) {
      ReadBorrow held;
      if (borrow_operand(args[0], held, true) == Operand::held) return wrap(body(array_object(args[0])->value));
    }
    Args a(P, args, nargs, kwnames);
    return wrap(body(a.array(0)));
  });
}

PyObject* pair_entry(const Params& P, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, PairBody body) {
  return boundary([&] {
    if (nargs == 2 && !kwnames) {
      ReadBorrow held[2];
      if (borrow_operand(args[0], held[0], true) == Operand::held &&
          borrow_operand(args[1], held[1], true) == Operand::held)
        return wrap(body(array_object(args[0])->value, array_object(args[1])->value));
    }
    Args a(P, args, nargs, kwnames);
    const NdArray& x = a.array(0);
    const NdArray& y = a.array(1);
    return wrap(body(x, y));
  });
}

}  // namespace

// ---------------------------------------------------------------------------
// One array, on the pool

PyObject* fn_sin(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const Params& P = params_of<fn_sin>;
  return map_entry(P, args, nargs, kwnames, ew::sin);
}
PyObject* fn_cos(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const Params& P = params_of<fn_cos>;
  return map_entry(P, args, nargs, kwnames, ew::cos);
}
PyObject* fn_tan(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const Params& P = params_of<fn_tan>;
  return map_entry(P, args, nargs, kwnames, ew::tan);
}
PyObject* fn_asin(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const Params& P = params_of<fn_asin>;
  return map_entry(P, args, nargs, kwnames, ew::asin);
}
PyObject* fn_acos(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const Params& P = params_of<fn_acos>;
  return map_entry(P, args, nargs, kwnames, ew::acos);
}
PyObject* fn_atan(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const Params& P = params_of<fn_atan>;
  return map_entry(P, args, nargs, kwnames, ew::atan);
}
PyObject* fn_sinh(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const Params& P = params_of<fn_sinh>;
  return map_entry(P, args, nargs, kwnames, ew::sinh);
}
PyObject* fn_cosh(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const Params& P = params_of<fn_cosh>;
  return map_entry(P, args, nargs, kwnames, ew::cosh);
}
PyObject* fn_tanh(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const Params& P = params_of<fn_tanh>;
  return map_entry(P, args, nargs, kwnames, ew::tanh);
}
PyObject* fn_exp(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const Params& P = params_of<fn_exp>;
  return map_entry(P, args, nargs, kwnames, ew::exp);
}
PyObject* fn_expm1(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const Params& P = params_of<fn_expm1>;
  return map_entry(P, args, nargs, kwnames, ew::expm1);
}
PyObject* fn_log(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const Params& P = params_of<fn_log>;
  return map_entry(P, args, nargs, kwnames, ew::log);
}
PyObject* fn_log10(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const Params& P = params_of<fn_log10>;
  return map_entry(P, args, nargs, kwnames, ew::log10);
}
PyObject* fn_log2(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const Params& P = params_of<fn_log2>;
  return map_entry(P, args, nargs, kwnames, ew::log2);
}
PyObject* fn_log1p(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const Params& P = params_of<fn_log1p>;
  return map_entry(P, args, nargs, kwnames, ew::log1p);
}
PyObject* fn_cbrt(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const Params& P = params_of<fn_cbrt>;
  return map_entry(P, args, nargs, kwnames, ew::cbrt);
}
PyObject* fn_asinh(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const Params& P = params_of<fn_asinh>;
  return map_entry(P, args, nargs, kwnames, ew::asinh);
}
PyObject* fn_acosh(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const Params& P = params_of<fn_acosh>;
  return map_entry(P, args, nargs, kwnames, ew::acosh);
}
PyObject* fn_atanh(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const Params& P = params_of<fn_atanh>;
  return map_entry(P, args, nargs, kwnames, ew::atanh);
}
PyObject* fn_sqrt(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const Params& P = params_of<fn_sqrt>;
  return map_entry(P, args, nargs, kwnames, ew::sqrt);
}
PyObject* fn_abs(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const Params& P = params_of<fn_abs>;
  return map_entry(P, args, nargs, kwnames, ew::abs);
}
PyObject* fn_square(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const Params& P = params_of<fn_square>;
  return map_entry(P, args, nargs, kwnames, ew::square);
}
PyObject* fn_reciprocal(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const Params& P = params_of<fn_reciprocal>;
  return map_entry(P, args, nargs, kwnames, ew::reciprocal);
}
PyObject* fn_sign(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const Params& P = params_of<fn_sign>;
  return map_entry(P, args, nargs, kwnames, ew::sign);
}
PyObject* fn_floor(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const Params& P = params_of<fn_floor>;
  return map_entry(P, args, nargs, kwnames, ew::floor);
}
PyObject* fn_ceil(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const Params& P = params_of<fn_ceil>;
  return map_entry(P, args, nargs, kwnames, ew::ceil);
}
PyObject* fn_trunc(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const Params& P = params_of<fn_trunc>;
  return map_entry(P, args, nargs, kwnames, ew::trunc);
}
PyObject* fn_fix(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const Params& P = params_of<fn_fix>;
  return map_entry(P, args, nargs, kwnames, ew::trunc);
}
PyObject* fn_deg2rad(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const Params& P = params_of<fn_deg2rad>;
  return map_entry(P, args, nargs, kwnames, ew::deg2rad);
}
PyObject* fn_rad2deg(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const Params& P = params_of<fn_rad2deg>;
  return map_entry(P, args, nargs, kwnames, ew::rad2deg);
}

// ---------------------------------------------------------------------------
// One array, the layout of a gap-free source kept

PyObject* fn_isnan(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const Params& P = params_of<fn_isnan>;
  return map_entry(P, args, nargs, kwnames, ew::isnan);
}
PyObject* fn_isinf(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const Params& P = params_of<fn_isinf>;
  return map_entry(P, args, nargs, kwnames, ew::isinf);
}
PyObject* fn_isfinite(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const Params& P = params_of<fn_isfinite>;
  return map_entry(P, args, nargs, kwnames, ew::isfinite);
}
PyObject* fn_invert(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const Params& P = params_of<fn_invert>;
  return map_entry(P, args, nargs, kwnames, ew::invert);
}
PyObject* fn_bitwise_not(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const Params& P = params_of<fn_bitwise_not>;
  return map_entry(P, args, nargs, kwnames, ew::bitwise_not);
}
PyObject* fn_sinc(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const Params& P = params_of<fn_sinc>;
  return map_entry(P, args, nargs, kwnames, ew::sinc);
}

// ---------------------------------------------------------------------------
// round, __round__, heaviside, clip

namespace {

// `ndigits`: None (round to integral) or an int32 (ints directly, other
// objects through __index__).
std::optional<std::int32_t> to_digits(PyObject* o) {
  if (o == Py_None) return std::nullopt;
  PyRef idx;
  if (!PyLong_Check(o)) {
    idx = PyRef::check(PyNumber_Index(o));
    o = idx.get();
  }
  const long v = PyLong_AsLong(o);
  if (v == -1 && PyErr_Occurred()) throw PyErrorSet{};
  if (v < INT32_MIN || v > INT32_MAX) overflow_error("out of range integral type conversion attempted");
  return static_cast<std::int32_t>(v);
}

}  // namespace

PyObject* fn_round(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const Params& P = params_of<fn_round>;
  return boundary([&] {
    Args a(P, args, nargs, kwnames);
    const NdArray& x = a.array(0);
    const std::optional<std::int32_t> d = a.convert(1, to_digits);
    return wrap(ew::round(x, d));
  });
}

PyObject* ndarray_round(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const Params& P = params_of<ndarray_round>;
  return boundary([&] {
    Args a(P, args, nargs, kwnames);
    ReadBorrow r = read_self(self);
    const std::optional<std::int32_t> d = a.convert(0, to_digits);
    return wrap(ew::round(array_object(self)->value, d));
  });
}

PyObject* fn_heaviside(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const Params& P = params_of<fn_heaviside>;
  return boundary([&] {
    Args a(P, args, nargs, kwnames);
    const NdArray& x = a.array(0);
    const double h0 = a.f64(1);
    return wrap(ew::heaviside(x, h0));
  });
}

PyObject* fn_clip(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const Params& P = params_of<fn_clip>;
  return boundary([&] {
    Args a(P, args, nargs, kwnames);
    const NdArray& x = a.array(0);
    const double lo = a.f64(1);
    const double hi = a.f64(2);
    return wrap(ew::clip(x, lo, hi));
  });
}

PyObject* ndarray_clip(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const Params& P = params_of<ndarray_clip>;
  return boundary([&] {
    Args a(P, args, nargs, kwnames);
    ReadBorrow r = read_self(self);
    const double lo = a.f64(0);
    const double hi = a.f64(1);
    return wrap(ew::clip(array_object(self)->value, lo, hi));
  });
}

// ---------------------------------------------------------------------------
// Two arrays

PyObject* fn_add(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const Params& P = params_of<fn_add>;
  return pair_entry(P, args, nargs, kwnames, ew::add);
}
PyObject* fn_subtract(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const Params& P = params_of<fn_subtract>;
  return pair_entry(P, args, nargs, kwnames, ew::subtract);
}
PyObject* fn_multiply(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const Params& P = params_of<fn_multiply>;
  return pair_entry(P, args, nargs, kwnames, ew::multiply);
}
PyObject* fn_divide(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const Params& P = params_of<fn_divide>;
  return pair_entry(P, args, nargs, kwnames, ew::divide);
}
PyObject* fn_power(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const Params& P = params_of<fn_power>;
  return pair_entry(P, args, nargs, kwnames, ew::power);
}
PyObject* fn_mod_(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const Params& P = params_of<fn_mod_>;
  return pair_entry(P, args, nargs, kwnames, ew::mod_);
}
PyObject* fn_arctan2(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const Params& P = params_of<fn_arctan2>;
  return pair_entry(P, args, nargs, kwnames, ew::arctan2);
}
PyObject* fn_hypot(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const Params& P = params_of<fn_hypot>;
  return pair_entry(P, args, nargs, kwnames, ew::hypot);
}
PyObject* fn_maximum(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const Params& P = params_of<fn_maximum>;
  return pair_entry(P, args, nargs, kwnames, ew::maximum);
}
PyObject* fn_minimum(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const Params& P = params_of<fn_minimum>;
  return pair_entry(P, args, nargs, kwnames, ew::minimum);
}
PyObject* fn_greater(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const Params& P = params_of<fn_greater>;
  return pair_entry(P, args, nargs, kwnames, ew::greater);
}
PyObject* fn_less(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const Params& P = params_of<fn_less>;
  return pair_entry(P, args, nargs, kwnames, ew::less);
}
PyObject* fn_greater_equal(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const Params& P = params_of<fn_greater_equal>;
  return pair_entry(P, args, nargs, kwnames, ew::greater_equal);
}
PyObject* fn_less_equal(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const Params& P = params_of<fn_less_equal>;
  return pair_entry(P, args, nargs, kwnames, ew::less_equal);
}
PyObject* fn_equal(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const Params& P = params_of<fn_equal>;
  return pair_entry(P, args, nargs, kwnames, ew::equal);
}
PyObject* fn_not_equal(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const Params& P = params_of<fn_not_equal>;
  return pair_entry(P, args, nargs, kwnames, ew::not_equal);
}
PyObject* fn_logical_and(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const Params& P = params_of<fn_logical_and>;
  return pair_entry(P, args, nargs, kwnames, ew::logical_and);
}
PyObject* fn_logical_or(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const Params& P = params_of<fn_logical_or>;
  return pair_entry(P, args, nargs, kwnames, ew::logical_or);
}
PyObject* fn_logical_xor(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const Params& P = params_of<fn_logical_xor>;
  return pair_entry(P, args, nargs, kwnames, ew::logical_xor);
}
PyObject* fn_bitwise_and(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const Params& P = params_of<fn_bitwise_and>;
  return pair_entry(P, args, nargs, kwnames, ew::bitwise_and);
}
PyObject* fn_bitwise_or(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const Params& P = params_of<fn_bitwise_or>;
  return pair_entry(P, args, nargs, kwnames, ew::bitwise_or);
}
PyObject* fn_bitwise_xor(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const Params& P = params_of<fn_bitwise_xor>;
  return pair_entry(P, args, nargs, kwnames, ew::bitwise_xor);
}
PyObject* fn_left_shift(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const Params& P = params_of<fn_left_shift>;
  return pair_entry(P, args, nargs, kwnames, ew::left_shift);
}
PyObject* fn_right_shift(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const Params& P = params_of<fn_right_shift>;
  return pair_entry(P, args, nargs, kwnames, ew::right_shift);
}

PyObject* fn_isclose(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const Params& P = params_of<fn_isclose>;
  return boundary([&] {
    Args a(P, args, nargs, kwnames);
    const NdArray& x = a.array(0);
    const NdArray& y = a.array(1);
    const double rtol = a.f64(2);
    const double atol = a.f64(3);
    return wrap(ew::isclose(x, y, rtol, atol));
  });
}

PyObject* fn_allclose(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const Params& P = params_of<fn_allclose>;
  return boundary([&] {
    Args a(P, args, nargs, kwnames);
    const NdArray& x = a.array(0);
    const NdArray& y = a.array(1);
    const double rtol = a.f64(2);
    const double atol = a.f64(3);
    return py_bool(ew::allclose(x, y, rtol, atol));
  });
}

PyObject* fn_array_equal(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const Params& P = params_of<fn_array_equal>;
  return boundary([&] {
    Args a(P, args, nargs, kwnames);
    const NdArray& x = a.array(0);
    const NdArray& y = a.array(1);
    return py_bool(ew::array_equal(x, y));
  });
}

// ---------------------------------------------------------------------------
// where, iscomplex_cpx

PyObject* fn_where(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const Params& P = params_of<fn_where>;
  return boundary([&]() -> PyObject* {
    Args a(P, args, nargs, kwnames);
    const NdArray& cond = a.array(0);
    const NdArray* x = a.none_or_absent(1) ? nullptr : &a.array(1);
    const NdArray* y = a.none_or_absent(2) ? nullptr : &a.array(2);
    if ((x == nullptr) != (y == nullptr)) type_error("Both x and y must be provided together");
    if (x) return wrap(ew::where(cond, *x, *y));
    // one 1-D array per position list (built here, each straight into its
    // object: small calls are common)
    std::vector<Buffer> lists = ew::where(cond);
    PyRef tuple = PyRef::check(PyTuple_New(static_cast<Py_ssize_t>(lists.size())));
    for (std::size_t k = 0; k < lists.size(); ++k)
      PyTuple_SetItem(tuple.get(), static_cast<Py_ssize_t>(k), wrap(NdArray::vector(std::move(lists[k]))));
    return tuple.release();
  });
}

namespace {

// The items of `data`, held: a str is refused, a non-sequence gets the
// type mismatch. The length is only the sequence's own claim: at most
// kReserveMax items are reserved from it, and the vector grows as the items
// arrive.
constexpr std::size_t kReserveMax = std::size_t(1) << 16;

std::vector<PyRef> sequence_items(PyObject* data) {
  if (PyUnicode_Check(data)) type_error("'str' object cannot be converted to a list of items");
  std::vector<PyRef> items;
  if (PyList_CheckExact(data) || PyTuple_CheckExact(data)) {
    const bool list = PyList_CheckExact(data);
    const Py_ssize_t n = list ? PyList_Size(data) : PyTuple_Size(data);
    items.reserve(static_cast<std::size_t>(n));
    for (Py_ssize_t i = 0; i < n; ++i)
      items.push_back(PyRef::borrow(list ? PyList_GetItem(data, i) : PyTuple_GetItem(data, i)));
    return items;
  }
  if (!PySequence_Check(data)) type_mismatch(data, "Sequence");
  const Py_ssize_t hint = PySequence_Size(data);
  if (hint < 0)
    PyErr_Clear();
  else
    items.reserve(std::min(static_cast<std::size_t>(hint), kReserveMax));
  // An iterator written in C (a range, an ndarray) runs no Python code that
  // would notice Ctrl-C, and the sequence may be as long as it likes.
  Interrupt interrupt(check_signals);
  PyRef it = PyRef::check(PyObject_GetIter(data));
  for (;;) {
    PyObject* item = PyIter_Next(it.get());
    if (!item) {
      if (PyErr_Occurred()) throw PyErrorSet{};
      break;
    }
    items.emplace_back(item);
    interrupt.step(1);
  }
  return items;
}

// The imaginary part of an item: exact built-in numbers directly (their
// `imag` cannot be overridden), anything else through its `imag` attribute.
double imaginary_part(PyObject* item) {
  if (PyComplex_CheckExact(item)) return PyComplex_ImagAsDouble(item);
  if (PyFloat_CheckExact(item) || PyLong_CheckExact(item)) return 0.0;
  PyRef im = PyRef::check(PyObject_GetAttrString(item, "imag"));
  return to_f64(im.get());
}

}  // namespace

PyObject* fn_iscomplex_cpx(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const Params& P = params_of<fn_iscomplex_cpx>;
  return boundary([&] {
    Args a(P, args, nargs, kwnames);
    std::vector<PyRef> items = a.convert(0, sequence_items);
    Buffer imag = Buffer::uninit(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) imag[i] = imaginary_part(items[i].get());
    return wrap(ew::iscomplex_cpx(std::move(imag)));
  });
}

}  // namespace trevask
