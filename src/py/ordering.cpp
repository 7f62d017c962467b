// Entry points of the ordering functions: sorts along an axis (and the ndarray
// methods), lexsort, partitions, sorted search, binning and unique values
// (sort_complex and unique: rows of the one-array form, py/linalg.cpp). The
// bodies are in src/ordering/. Every one keeps the interpreter lock, also while
// the pool sorts lanes (release_lock_for, py/boundary.hpp: sorts never let go
// of it), and hands the body an Interrupt that checks for signals
// (core/interrupt.hpp).
#include <cstdint>
#include <string_view>
#include <vector>

#include "ordering/ordering.hpp"
#include "py/args.hpp"
#include "py/boundary.hpp"
#include "py/entry_points.hpp"
#include "py/objects.hpp"
#include "py/values.hpp"

namespace trevask {

namespace {

// The sorts' and partitions' axis: the last one when absent (None refused).
std::int64_t sort_axis_arg(Args& a, int i) { return a.given(i) ? a.i64(i) : -1; }

// A sequence of ndarrays as independent copies, each item borrowed only while
// it is copied.
std::vector<NdArray> to_ndarray_copies(PyObject* o) {
  return to_list<NdArray>(o, [](PyObject* item) {
    ArrayObject* a = to_ndarray(item);
    ReadBorrow hold(a->access);
    return a->value.clone();
  });
}

using SortBody = NdArray (*)(const NdArray&, std::int64_t, Interrupt&);
using PartitionBody = NdArray (*)(const NdArray&, const std::vector<std::int64_t>&, std::int64_t, Interrupt&);

// sort, argsort: every lane along the axis argument.
PyObject* sorted_fn(const Params& P, PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                    SortBody body) {
  return boundary([&] {
    Args a(P, args, nargs, kwnames);
    const NdArray& x = a.array(0);
    const std::int64_t axis = sort_axis_arg(a, 1);
    Interrupt interrupt(signal_check());
    return wrap(body(x, axis, interrupt));
  });
}

// ndarray.sort, ndarray.argsort: the same of self.
PyObject* sorted_method(const Params& P, PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                        SortBody body) {
  return boundary([&] {
    Args a(P, args, nargs, kwnames);
    ReadBorrow hold = read_self(self);
    const std::int64_t axis = sort_axis_arg(a, 0);
    Interrupt interrupt(signal_check());
    return wrap(body(array_object(self)->value, axis, interrupt));
  });
}

// partition, argpartition.
PyObject* partitioned_fn(const Params& P, PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                         PartitionBody body) {
  return boundary([&] {
    Args a(P, args, nargs, kwnames);
    const NdArray& x = a.array(0);
    const std::vector<std::int64_t> kth = a.i64_list(1);
    const std::int64_t axis = sort_axis_arg(a, 2);
    Interrupt interrupt(signal_check());
    return wrap(body(x, kth, axis, interrupt));
  });
}

}  // namespace

// The sorts along an axis (functions and methods) and the partitions.
#undef TV_FORM_sorted_fn
#undef TV_FORM_sorted_method
#undef TV_FORM_partitioned_fn
#define TV_FORM_sorted_fn TV_DEFINE_ENTRY
#define TV_FORM_sorted_method TV_DEFINE_ENTRY
#define TV_FORM_partitioned_fn TV_DEFINE_ENTRY
TV_DEFINE_FORM_ENTRIES()

// ---------------------------------------------------------------------------
// Sorting

PyObject* fn_lexsort(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const Params& P = params_of<fn_lexsort>;
  return boundary([&] {
    Args a(P, args, nargs, kwnames);
    const std::vector<NdArray> keys = a.convert(0, to_ndarray_copies);
    Interrupt interrupt(signal_check());
    return wrap(ordering::lexsort(keys, interrupt));
  });
}

// ---------------------------------------------------------------------------
// Sorted search and binning

PyObject* fn_searchsorted(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const Params& P = params_of<fn_searchsorted>;
  return boundary([&] {
    Args a(P, args, nargs, kwnames);
    const NdArray& x = a.array(0);
    const double v = a.f64(1);
    const std::string_view side = a.str(2);
    return py_int(static_cast<long long>(ordering::searchsorted(x, v, side)));
  });
}

PyObject* fn_digitize(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const Params& P = params_of<fn_digitize>;
  return boundary([&] {
    Args a(P, args, nargs, kwnames);
    const NdArray& x = a.array(0);
    const NdArray& bins = a.array(1);
    Interrupt interrupt(signal_check());
    return wrap(ordering::digitize(x, bins, interrupt));
  });
}

// ---------------------------------------------------------------------------
// Unique values

PyObject* fn_unique_full(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const Params& P = params_of<fn_unique_full>;
  return boundary([&] {
    Args a(P, args, nargs, kwnames);
    const NdArray& x = a.array(0);
    const bool want_index = a.boolean(1);
    const bool want_inverse = a.boolean(2);
    const bool want_counts = a.boolean(3);
    Interrupt interrupt(signal_check());
    ordering::UniqueFull r = ordering::unique_full(x, want_inverse, interrupt);
    PyRef list = PyRef::check(PyList_New(0));
    append_wrapped(list.get(), NdArray::vector(std::move(r.values)));
    if (want_index) append_wrapped(list.get(), NdArray::vector(std::move(r.index)));
    if (want_inverse) append_wrapped(list.get(), NdArray::vector(std::move(r.inverse)));
    if (want_counts) append_wrapped(list.get(), NdArray::vector(std::move(r.counts)));
    return list.release();
  });
}

}  // namespace trevask
