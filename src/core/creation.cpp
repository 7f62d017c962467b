// Arrays made from Python data, from a shape, or from another array's shape.
#include "py/python.hpp"
#include "py/entry_points.hpp"

namespace trevask {

// Takes one argument, data, and converts that Python object with ndarray_from_python. boundary
// turns a thrown Error or bad_alloc into the matching Python exception.
PyObject* fn_array(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Params P{"array", {"data"}, 1};
  return boundary([&] {
    Args a(P, args, nargs, kwnames);
    return wrap(ndarray_from_python(a[0]));
  });
}

PyObject* fn_zeros(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Params P{"zeros", {"shape"}, 1};
  return boundary([&] {
    Args a(P, args, nargs, kwnames);
    return wrap(NdArray::zeros(parse_shape_arg(a[0])));
  });
}

// Built exactly like zeros, so every element of the result is +0.0 rather than left unspecified.
PyObject* fn_empty(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Params P{"empty", {"shape"}, 1};
  return boundary([&] {
    Args a(P, args, nargs, kwnames);
    return wrap(NdArray::zeros(parse_shape_arg(a[0])));
  });
}

PyObject* fn_ones(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Params P{"ones", {"shape"}, 1};
  return boundary([&] {
    Args a(P, args, nargs, kwnames);
    return wrap(NdArray::filled(parse_shape_arg(a[0]), 1.0));
  });
}

// The fill value is converted with a.f64 before the shape is parsed, so a bad fill_value is
// reported ahead of a bad shape.
PyObject* fn_full(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Params P{"full", {"shape", "fill_value"}, 2};
  return boundary([&] {
    Args a(P, args, nargs, kwnames);
    const double v = a.f64(1);
    return wrap(NdArray::filled(parse_shape_arg(a[0]), v));
  });
}

namespace {

// zeros_like, ones_like, empty_like: a's shape, row-major, every element v.
PyObject* like(const Params& P, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, double v) {
  // Only the shape of a is read. Its elements and its layout play no part in the result.
  return boundary([&] {
    Args a(P, args, nargs, kwnames);
    const NdArray& src = a.array(0);
    return wrap(NdArray::filled(Shape(src.shape), v));
  });
}

}  // namespace

PyObject* fn_zeros_like(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Params P{"zeros_like", {"a"}, 1};
  return like(P, args, nargs, kwnames, 0.0);
}

PyObject* fn_ones_like(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Params P{"ones_like", {"a"}, 1};
  return like(P, args, nargs, kwnames, 1.0);
}

PyObject* fn_empty_like(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Params P{"empty_like", {"a"}, 1};
  // Same call as zeros_like, so the result is filled with zeros, not left uninitialised.
  return like(P, args, nargs, kwnames, 0.0);
}

PyObject* fn_full_like(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Params P{"full_like", {"a", "fill_value"}, 2};
  return boundary([&] {
    Args a(P, args, nargs, kwnames);
    const NdArray& src = a.array(0);
    const double v = a.f64(1);
    return wrap(NdArray::filled(Shape(src.shape), v));
  });
}

PyObject* fn_eye(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Params P{"eye", {"n", "m", "k"}, 1};
  return boundary([&] {
    Args a(P, args, nargs, kwnames);
    const std::uint64_t n = a.u64(0);
    // With m absent or None the result is square, n x n. With k absent the main diagonal is used.
    const std::uint64_t m = a.none_or_absent(1) ? n : a.u64(1);
    const std::int32_t k = a.given(2) ? a.i32(2) : 0;
    // Starts from all zeros, so only the ones need writing; p is indexed as row * m + column.
    NdArray out = NdArray::zeros(Shape{n, m});
    double* p = out.first();
    if (k >= 0) {
      const std::uint64_t kk = static_cast<std::uint64_t>(k);
      // Row i gets its one at column i + kk, and the loop stops at the last row or where the
      // column would reach m. For n = 3, m = 4, k = 1 the ones land at (0,1), (1,2) and (2,3).
      for (std::uint64_t i = 0; i < n && i + kk < m; ++i) p[i * m + i + kk] = 1.0;
    } else {
      // Negating through int64 keeps k = INT32_MIN from overflowing. Column j gets its one at row
      // j + kk; for n = m = 3, k = -1 the ones land at (1,0) and (2,1).
      const std::uint64_t kk = static_cast<std::uint64_t>(-static_cast<std::int64_t>(k));
      for (std::uint64_t j = 0; j < m && j + kk < n; ++j) p[(j + kk) * m + j] = 1.0;
    }
    return wrap(std::move(out));
  });
}

}  // namespace trevask
