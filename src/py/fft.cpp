// Entry points of the Fourier transforms (bodies in fft/transforms.hpp). The
// transforms run with the interpreter lock released, checking for signals
// (signal_check(true)); the argument stays borrowed throughout.
#include <algorithm>
#include <cstdint>

#include "fft/transforms.hpp"
#include "py/args.hpp"
#include "py/boundary.hpp"
#include "py/entry_points.hpp"

namespace trevask {

namespace {

// The transform made by `body(interrupt)` of the array `arr`, computed
// without the lock, checking for signals unless its `values` (the floats of
// its input, or an inverse real transform's longer output) are few enough to
// be quick (kQuickValues).
template <class Body>
PyObject* wrap_transform(const NdArray& arr, std::size_t values, Body&& body) {
  return wrap(unlocked(release_lock_for(Work::transform, arr.size()), values, body));
}

// py_fft_ndarray, py_rfft_ndarray, py_ifft_ndarray: the transform `body` of
// the array argument.
template <class Body>
PyObject* transform_entry(const Params& P, PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                          Body body) {
  return boundary([&] {
    Args a(P, args, nargs, kwnames);
    const NdArray& arr = a.array(0);
    return wrap_transform(arr, arr.size(), [&](Interrupt& interrupt) { return body(arr, interrupt); });
  });
}

}  // namespace

#undef TV_FORM_transform_entry
#define TV_FORM_transform_entry TV_DEFINE_ENTRY
TV_DEFINE_FORM_ENTRIES()

PyObject* fn_py_irfft_ndarray(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const Params& P = params_of<fn_py_irfft_ndarray>;
  return boundary([&] {
    Args a(P, args, nargs, kwnames);
    const NdArray& arr = a.array(0);
    std::optional<std::uint64_t> n;
    if (a[1] != Py_None) n = a.u64(1);
    const std::size_t out = n ? static_cast<std::size_t>(std::min<std::uint64_t>(*n, SIZE_MAX)) : 0;
    return wrap_transform(arr, std::max(arr.size(), out), [&](Interrupt& interrupt) {
      return fft::inverse_real(arr, n, interrupt);
    });
  });
}

}  // namespace trevask
