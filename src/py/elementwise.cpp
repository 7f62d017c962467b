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
#include "elementwise/functions.hpp"
#include "py/args.hpp"
#include "py/boundary.hpp"
#include "py/entry_points.hpp"
#include "py/objects.hpp"
#include "py/values.hpp"

namespace trevask {

namespace {

using MapBody = NdArray (*)(const NdArray&);
using PairBody = NdArray (*)(const NdArray&, const NdArray&);

// The one-array maps and the two-array functions: the array arguments
// checked and borrowed (in order), the body, the result wrapped, the borrows
// released (the last first). A plain positional call whose arguments are
// ndarrays of the class itself, none being written, is served without the
// general argument matching, and, as it runs no Python code until the body
// has ended, without taking the borrows (peek_operand); every other call
// (keywords, a wrong count or type, a subclass, an array being written)
// takes the `Args` path, which raises the exact errors, so both paths give
// the same results. Matched arguments that are such arrays are read the
// same way (matching runs no Python code after which they would be read).
PyObject* map_entry(const Params& P, PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                    MapBody body) {
  return boundary([&] {
    if (nargs == 1 && !kwnames && peek_operand(args[0], true) == Operand::held)
      return wrap_made([&] { return body(array_object(args[0])->value); });
    Args a(P, args, nargs, kwnames);
    if (peek_operand(a[0], true) == Operand::held) return wrap_made([&] { return body(array_object(a[0])->value); });
    const NdArray& x = a.array(0);
    return wrap_made([&] { return body(x); });
  });
}

PyObject* pair_entry(const Params& P, PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                     PairBody body) {
  return boundary([&] {
    if (nargs == 2 && !kwnames && peek_operand(args[0], true) == Operand::held &&
        peek_operand(args[1], true) == Operand::held)
      return wrap_made([&] { return body(array_object(args[0])->value, array_object(args[1])->value); });
    Args a(P, args, nargs, kwnames);
    if (peek_operand(a[0], true) == Operand::held && peek_operand(a[1], true) == Operand::held)
      return wrap_made([&] { return body(array_object(a[0])->value, array_object(a[1])->value); });
    const NdArray& x = a.array(0);
    const NdArray& y = a.array(1);
    return wrap_made([&] { return body(x, y); });
  });
}

}  // namespace

// The one-array maps and the two-array functions: their rows' entry points.
#undef TV_FORM_map_entry
#undef TV_FORM_pair_entry
#define TV_FORM_map_entry TV_DEFINE_ENTRY
#define TV_FORM_pair_entry TV_DEFINE_ENTRY
TV_DEFINE_FORM_ENTRIES()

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
    return wrap_made([&] { return elementwise::round(x, d); });
  });
}

PyObject* ndarray_round(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const Params& P = params_of<ndarray_round>;
  return boundary([&] {
    Args a(P, args, nargs, kwnames);
    ReadBorrow r = read_self(self);
    const std::optional<std::int32_t> d = a.convert(0, to_digits);
    return wrap_made([&] { return elementwise::round(array_object(self)->value, d); });
  });
}

PyObject* fn_heaviside(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const Params& P = params_of<fn_heaviside>;
  return boundary([&] {
    Args a(P, args, nargs, kwnames);
    const NdArray& x = a.array(0);
    const double h0 = a.f64(1);
    return wrap_made([&] { return elementwise::heaviside(x, h0); });
  });
}

PyObject* fn_clip(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const Params& P = params_of<fn_clip>;
  return boundary([&] {
    Args a(P, args, nargs, kwnames);
    const NdArray& x = a.array(0);
    const double lo = a.f64(1);
    const double hi = a.f64(2);
    return wrap_made([&] { return elementwise::clip(x, lo, hi); });
  });
}

PyObject* ndarray_clip(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const Params& P = params_of<ndarray_clip>;
  return boundary([&] {
    Args a(P, args, nargs, kwnames);
    ReadBorrow r = read_self(self);
    const double lo = a.f64(0);
    const double hi = a.f64(1);
    return wrap_made([&] { return elementwise::clip(array_object(self)->value, lo, hi); });
  });
}

// ---------------------------------------------------------------------------
// isclose and the whole-array tests

namespace {

// isclose and allclose: the two arrays, then rtol and atol, given to `make`.
template <class Make>
PyObject* close_entry(const Params& P, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, Make make) {
  return boundary([&] {
    Args a(P, args, nargs, kwnames);
    const NdArray& x = a.array(0);
    const NdArray& y = a.array(1);
    const double rtol = a.f64(2);
    const double atol = a.f64(3);
    return make(x, y, rtol, atol);
  });
}

}  // namespace

PyObject* fn_isclose(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return close_entry(params_of<fn_isclose>, args, nargs, kwnames,
                     [](const NdArray& x, const NdArray& y, double r, double t) {
                       return wrap_made([&] { return elementwise::isclose(x, y, r, t); });
                     });
}

PyObject* fn_allclose(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return close_entry(params_of<fn_allclose>, args, nargs, kwnames,
                     [](const NdArray& x, const NdArray& y, double r, double t) {
                       return py_bool(elementwise::allclose(x, y, r, t));
                     });
}

PyObject* fn_array_equal(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const Params& P = params_of<fn_array_equal>;
  return boundary([&] {
    Args a(P, args, nargs, kwnames);
    const NdArray& x = a.array(0);
    const NdArray& y = a.array(1);
    return py_bool(elementwise::array_equal(x, y));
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
    if (x) return wrap(elementwise::where(cond, *x, *y));
    // one 1-D array per position list (built here, each straight into its
    // object: small calls are common)
    std::vector<Buffer> lists = elementwise::where(cond);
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
  Interrupt interrupt(signal_check());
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
    return wrap(elementwise::iscomplex_cpx(std::move(imag)));
  });
}

}  // namespace trevask
