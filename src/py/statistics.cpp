// Entry points of the statistics: median, percentile, average, histograms,
// covariance and correlation, differences, gradient and trapezoidal
// integration (corrcoef_zq: a row of the one-array form, py/linalg.cpp). The
// bodies are in src/statistics/. Every one keeps the interpreter lock.
#include <cstdint>
#include <optional>

#include "py/args.hpp"
#include "py/boundary.hpp"
#include "py/entry_points.hpp"
#include "py/values.hpp"
#include "statistics/statistics.hpp"

namespace trevask {

namespace {

// histogram's `range`: a tuple of two numbers (no argument note), read when
// the body asks for it.
statistics::HistRange read_range(PyObject* range) {
  // Only an exact tuple or a tuple subclass passes this check, so a two-item list raises
  // TypeError, while a tuple of any other length raises ValueError. Each item goes through to_f64,
  // the interpreter's float conversion, so ints and objects with __float__ are accepted and their
  // errors propagate.
  if (!PyTuple_Check(range)) type_error("Range must be a tuple");
  if (PyTuple_Size(range) != 2) value_error("Range must have exactly 2 elements");
  const double lo = to_f64(PyTuple_GetItem(range, 0));
  const double hi = to_f64(PyTuple_GetItem(range, 1));
  return {lo, hi};
}

// A new list of Python floats.
PyObject* float_list(const std::vector<double>& v) {
  // The list is created at full length and every slot is filled by PyList_SetItem. The PyRef owns
  // the list until release() passes that reference to the caller.
  PyRef list = PyRef::check(PyList_New(static_cast<Py_ssize_t>(v.size())));
  for (std::size_t i = 0; i < v.size(); ++i)
    PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), py_float(v[i]));  // steals the float
  return list.release();
}

}  // namespace

// ---------------------------------------------------------------------------
// Order statistics and averages

PyObject* fn_median(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  // P is the record read at compile time from fn_median's text signature. Args matches the
  // positional and keyword arguments against P, and each index used below is that parameter's
  // place in the signature.
  static constexpr const Params& P = params_of<fn_median>;
  return boundary([&] {
    Args a(P, args, nargs, kwnames);
    const NdArray& x = a.array(0);
    // An empty optional is passed to statistics::median unchanged; it chooses what that means.
    const std::optional<std::int64_t> axis = a.optional_i64(1);
    // The Interrupt lets the body check for pending signals on the main thread as it goes, so
    // Ctrl-C can end a long median.
    Interrupt interrupt(signal_check());
    return wrap(statistics::median(x, axis, interrupt));
  });
}

PyObject* fn_percentile(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const Params& P = params_of<fn_percentile>;
  return boundary([&] {
    Args a(P, args, nargs, kwnames);
    const NdArray& x = a.array(0);
    const double q = a.f64(1);
    const std::optional<std::int64_t> axis = a.optional_i64(2);
    const bool keepdims = a.boolean(3);
    Interrupt interrupt(signal_check());
    return wrap(statistics::percentile(x, q, axis, keepdims, interrupt));
  });
}

PyObject* fn_average(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const Params& P = params_of<fn_average>;
  return boundary([&] {
    Args a(P, args, nargs, kwnames);
    const NdArray& x = a.array(0);
    const std::optional<std::int64_t> axis = a.optional_i64(1);
    // When weights is None or absent, a null pointer is passed. Otherwise the pointer refers to
    // the array Args holds for argument 2, which stays alive for the whole call. Unlike median,
    // average gets no Interrupt.
    const NdArray* weights = a.none_or_absent(2) ? nullptr : &a.array(2);
    const bool returned = a.boolean(3);
    return wrap(statistics::average(x, axis, weights, returned));
  });
}

// ---------------------------------------------------------------------------
// Histograms

PyObject* fn_histogram(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const Params& P = params_of<fn_histogram>;
  return boundary([&] {
    Args a(P, args, nargs, kwnames);
    const NdArray& x = a.array(0);
    const std::uint64_t bins = a.u64(1);
    // A null pointer marks an absent or None range. The object is borrowed from the call's
    // arguments.
    PyObject* range = a.none_or_absent(2) ? nullptr : a[2];
    // The range is read only when statistics::histogram calls this source, so a malformed range
    // raises only if the body asks for it. The source is passed only when a range was given.
    const statistics::HistRangeSource source = [range] { return read_range(range); };
    statistics::Histogram h = statistics::histogram(x, bins, range ? &source : nullptr);
    // The counts and edges are moved into the two-argument wrap, which builds the Python result
    // from both.
    return wrap(std::move(h.counts), std::move(h.edges));
  });
}

PyObject* fn_histogram2d_zq(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const Params& P = params_of<fn_histogram2d_zq>;
  return boundary([&] {
    Args a(P, args, nargs, kwnames);
    const NdArray& x = a.array(0);
    const NdArray& y = a.array(1);
    const std::uint64_t bins = a.u64(2);
    statistics::Histogram2d h = statistics::histogram2d(x, y, bins);
    // Each piece is held by a PyRef before packing, so a failure in a later step releases the
    // earlier pieces. PyTuple_Pack takes its own references, and the PyRefs drop theirs at scope
    // end. The result is (grid, (x_edges, y_edges)), with both edge sets as lists of Python
    // floats.
    PyRef grid(wrap(std::move(h.grid)));
    PyRef xe(float_list(h.x_edges));
    PyRef ye(float_list(h.y_edges));
    PyRef edges = PyRef::check(PyTuple_Pack(2, xe.get(), ye.get()));
    return PyRef::check(PyTuple_Pack(2, grid.get(), edges.get())).release();
  });
}

// ---------------------------------------------------------------------------
// Covariance and correlation

PyObject* fn_cov(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const Params& P = params_of<fn_cov>;
  return boundary([&] {
    Args a(P, args, nargs, kwnames);
    const NdArray& x = a.array(0);
    const bool rowvar = a.boolean(1);
    Interrupt interrupt(signal_check());
    return wrap(statistics::cov(x, rowvar, interrupt));
  });
}

// ---------------------------------------------------------------------------
// Differences, gradient, integration

PyObject* fn_diff(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const Params& P = params_of<fn_diff>;
  return boundary([&] {
    Args a(P, args, nargs, kwnames);
    const NdArray& x = a.array(0);
    const std::int64_t n = a.i64(1);
    // When argument 2 is not given, axis is -1, meaning the last axis.
    const std::int64_t axis = a.given(2) ? a.i64(2) : -1;
    Interrupt interrupt(signal_check());
    return wrap(statistics::diff(x, n, axis, interrupt));
  });
}

PyObject* fn_gradient(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const Params& P = params_of<fn_gradient>;
  return boundary([&] {
    Args a(P, args, nargs, kwnames);
    // Only the array argument is read; gradient takes no spacing or axis here.
    return wrap(statistics::gradient(a.array(0)));
  });
}

PyObject* fn_trapz(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const Params& P = params_of<fn_trapz>;
  return boundary([&] {
    Args a(P, args, nargs, kwnames);
    const NdArray& y = a.array(0);
    const double dx = a.f64(1);
    // trapz yields one double, returned to Python as a 0-d array through NdArray::scalar.
    return wrap(NdArray::scalar(statistics::trapz(y, dx)));
  });
}

}  // namespace trevask
