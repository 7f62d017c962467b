// Entry points of the creation functions: arrays from Python data, from a
// shape or from another array's shape, eye, ranges and grids (bodies in
// creation/ and NdArray's own constructors).
#include <vector>

#include "creation/creation.hpp"
#include "py/args.hpp"
#include "py/boundary.hpp"
#include "py/entry_points.hpp"
#include "py/objects.hpp"
#include "py/values.hpp"

namespace trevask {

namespace {

// A tuple of new ndarray objects, one per array, in order.
PyObject* wrap_all(std::vector<NdArray> arrays) { return wrap_tuple(arrays); }

// A plain call whose one argument is an int of the built-in class that reads
// as a length: that length (the parse of shape arguments reads such an int
// so). Every other call takes the general path, which raises its errors.
bool one_plain_length(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, std::size_t* n) {
  if (nargs != 1 || kwnames || !PyLong_CheckExact(args[0])) return false;
  const unsigned long long v = PyLong_AsUnsignedLongLong(args[0]);
  if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
    PyErr_Clear();
    return false;
  }
  *n = v;
  return true;
}

// zeros, empty (both of +0.0) and ones: a row-major array of the shape
// argument, every element v.
PyObject* shaped(const Params& P, PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, double v) {
  return boundary([&] {
    Shape shape;
    std::size_t n;
    if (one_plain_length(args, nargs, kwnames, &n)) {
      shape.push_back(n);
    } else {
      Args a(P, args, nargs, kwnames);
      shape = parse_shape_arg(a[0]);
    }
    return wrap_made([&] { return v == 0.0 ? NdArray::zeros(std::move(shape)) : NdArray::filled(std::move(shape), v); });
  });
}

// zeros_like, ones_like, empty_like: a's shape, row-major, every element v.
PyObject* like(const Params& P, PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, double v) {
  return boundary([&] {
    Args a(P, args, nargs, kwnames);
    const NdArray& src = a.array(0);
    return wrap(NdArray::filled(Shape(src.shape), v));
  });
}

// The start, stop and num of linspace, logspace and geomspace, converted in
// that order.
struct Span {
  double start, stop;
  std::uint64_t num;
};
Span read_span(Args& a) { return {a.f64(0), a.f64(1), a.u64(2)}; }

}  // namespace

// zeros, ones, empty, zeros_like, ones_like, empty_like.
#undef TV_FORM_shaped
#undef TV_FORM_like
#define TV_FORM_shaped TV_DEFINE_ENTRY
#define TV_FORM_like TV_DEFINE_ENTRY
TV_DEFINE_FORM_ENTRIES()

PyObject* fn_array(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const Params& P = params_of<fn_array>;
  return boundary([&] {
    Args a(P, args, nargs, kwnames);
    return wrap(ndarray_from_python(a[0]));
  });
}

PyObject* fn_full(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const Params& P = params_of<fn_full>;
  return boundary([&] {
    Args a(P, args, nargs, kwnames);
    const double v = a.f64(1);
    return wrap(NdArray::filled(parse_shape_arg(a[0]), v));
  });
}

PyObject* fn_full_like(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const Params& P = params_of<fn_full_like>;
  return boundary([&] {
    Args a(P, args, nargs, kwnames);
    const NdArray& src = a.array(0);
    const double v = a.f64(1);
    return wrap(NdArray::filled(Shape(src.shape), v));
  });
}

PyObject* fn_eye(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const Params& P = params_of<fn_eye>;
  return boundary([&] {
    Args a(P, args, nargs, kwnames);
    const std::uint64_t n = a.u64(0);
    const std::uint64_t m = a.none_or_absent(1) ? n : a.u64(1);
    const std::int32_t k = a.i32(2);
    return wrap(creation::eye(n, m, k));
  });
}

// ---------------------------------------------------------------------------
// Ranges and grids

PyObject* fn_arange(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const Params& P = params_of<fn_arange>;
  return boundary([&] {
    Args a(P, args, nargs, kwnames);
    const double start = a.f64(0);
    const double stop = a.f64(1);
    const double step = a.f64(2);
    return wrap(creation::arange(start, stop, step));
  });
}

PyObject* fn_linspace(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const Params& P = params_of<fn_linspace>;
  return boundary([&] {
    Args a(P, args, nargs, kwnames);
    const Span s = read_span(a);
    const bool endpoint = a.boolean(3);
    return wrap(creation::linspace(s.start, s.stop, s.num, endpoint));
  });
}

PyObject* fn_logspace(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const Params& P = params_of<fn_logspace>;
  return boundary([&] {
    Args a(P, args, nargs, kwnames);
    const Span s = read_span(a);
    const double base = a.f64(3);
    return wrap(creation::logspace(s.start, s.stop, s.num, base));
  });
}

PyObject* fn_geomspace(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const Params& P = params_of<fn_geomspace>;
  return boundary([&] {
    Args a(P, args, nargs, kwnames);
    const Span s = read_span(a);
    return wrap(creation::geomspace(s.start, s.stop, s.num));
  });
}

PyObject* fn__arange_arrays(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const Params& P = params_of<fn__arange_arrays>;
  return boundary([&] {
    Args a(P, args, nargs, kwnames);
    return wrap_all(creation::arange_arrays(parse_shape_arg(a[0])));
  });
}

PyObject* fn_meshgrid(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const Params& P = params_of<fn_meshgrid>;
  return boundary([&] {
    Args a(P, args, nargs, kwnames);
    // any str is accepted (lone surrogates too); only exactly "ij" is matrix indexing
    const bool matrix = a.given(0) && a.convert(0, [](PyObject* o) {
      if (!PyUnicode_Check(o)) type_mismatch(o, "str");
      return PyUnicode_CompareWithASCIIString(o, "ij") == 0;
    });
    // each input copied, borrowed only while it is copied
    std::vector<Buffer> axes;
    axes.reserve(a.extra().size());
    for (PyObject* o : a.extra()) {
      ArrayObject* ao = to_ndarray(o);
      ReadBorrow borrow(ao->access);
      axes.push_back(creation::grid_axis(ao->value));
    }
    return wrap_all(creation::meshgrid(axes, matrix));
  });
}

PyObject* fn_ix_zq(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const Params& P = params_of<fn_ix_zq>;
  return boundary([&] {
    Args a(P, args, nargs, kwnames);
    PyObject* items = a.convert(0, [](PyObject* o) {
      if (!PyTuple_Check(o)) type_mismatch(o, "tuple");
      return o;
    });
    const Py_ssize_t k = PyTuple_Size(items);
    if (k < 0) throw PyErrorSet{};
    // every item converted before any result is built
    std::vector<Buffer> data;
    data.reserve(static_cast<std::size_t>(k));
    for (Py_ssize_t i = 0; i < k; ++i) data.push_back(std::move(ndarray_from_python(PyTuple_GetItem(items, i)).buf));
    return wrap_all(creation::open_mesh(std::move(data)));
  });
}

}  // namespace trevask
