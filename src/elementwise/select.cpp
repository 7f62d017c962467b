// Selection by condition (`where`) and the imaginary-part test
// (`iscomplex_cpx`).
#include <algorithm>
#include <cmath>
#include <vector>

#include "core/interrupt.hpp"
#include "py/python.hpp"
#include "py/entry_points.hpp"
#include "elementwise/elementwise.hpp"
#include "elementwise/simd.hpp"

namespace trevask {

namespace {

// The elements of an array in row-major order: in place when the array is
// row-major, else through a row-major copy held in `hold`.
const double* row_major_view(const NdArray& a, Buffer& hold) {
  if (a.is_row_major()) return a.first();
  hold = collect_row_major(a);
  return hold.data();
}

// Three-argument form: elements paired by row-major position, no
// broadcasting; the result has the condition's shape.
NdArray select(const NdArray& cond, const NdArray& x, const NdArray& y) {
  const std::size_t n = cond.size();
  if (x.size() < n || y.size() < n) shape_error(ShapeErr::IncompatibleShape);
  NdArray r = NdArray::uninit(Shape(cond.shape));
  if (n == 0) return r;
  Buffer hc, hx, hy;
  const double* pc = row_major_view(cond, hc);
  const double* px = row_major_view(x, hx);
  const double* py = row_major_view(y, hy);
  double* out = r.buf.data();
  pool::parallel_for(n, ew::kCheapGrain, [&](std::size_t i0, std::size_t i1) {
    double* __restrict o = out;
    for (std::size_t i = i0; i < i1; ++i) o[i] = pc[i] != 0.0 ? px[i] : py[i];
  });
  return r;
}

// One-argument form: per axis, the positions of the non-zero elements
// (NaN is non-zero, ±0.0 is zero) in row-major order, as floats.
PyObject* nonzero_positions(const NdArray& cond) {
  const std::size_t nd = cond.ndim();
  const std::size_t lists = nd ? nd : 1;
  const double* first = cond.first();
  std::size_t count = 0;
  if (cond.is_row_major()) {
    const std::size_t n = cond.size();
    if (!ew::simd::count_nonzero_run(&count, first, n))
      for (std::size_t i = 0; i < n; ++i) count += first[i] != 0.0;
  } else {
    for_each_offset(cond.shape, cond.strides, [&](std::ptrdiff_t off) { count += first[off] != 0.0; });
  }
  std::vector<Buffer> out;
  out.reserve(lists);
  // spare slots: the scans below write past the last position (the element
  // loops every position, advancing only past the non-zero ones; the vector
  // run whole registers)
  for (std::size_t k = 0; k < lists; ++k) {
    out.push_back(Buffer::uninit(count + ew::simd::kPositionSpare));
    out.back().truncate(count);
  }
  if (count && nd == 0) {
    out[0][0] = 0.0;
  } else if (count) {
    // rows along the last axis; the outer indices advance like an odometer
    const std::size_t inner = cond.shape[nd - 1];
    const std::ptrdiff_t is = cond.strides[nd - 1];
    const std::size_t rows = cond.size() / inner;
    SmallVec<std::size_t> idx(nd, 0);
    std::ptrdiff_t base = 0;
    std::size_t w = 0;
    double* last = out[nd - 1].data();
    for (std::size_t r = 0; r < rows; ++r) {
      const double* p = first + base;
      std::size_t found;
      if (is == 1 && ew::simd::nonzero_positions_run(&found, last + w, p, inner)) {
        for (std::size_t k = 0; k + 1 < nd; ++k) {
          double* o = out[k].data() + w;
          const double v = static_cast<double>(idx[k]);
          for (std::size_t i = 0; i < found; ++i) o[i] = v;
        }
        w += found;
      } else if (nd == 1) {
        double jd = 0.0;  // positions are exact in a double
        for (std::size_t j = 0; j < inner; ++j, jd += 1.0) {
          last[w] = jd;
          w += p[static_cast<std::ptrdiff_t>(j) * is] != 0.0;
        }
      } else {
        double jd = 0.0;
        for (std::size_t j = 0; j < inner; ++j, jd += 1.0) {
          for (std::size_t k = 0; k + 1 < nd; ++k) out[k].data()[w] = static_cast<double>(idx[k]);
          last[w] = jd;
          w += p[static_cast<std::ptrdiff_t>(j) * is] != 0.0;
        }
      }
      for (std::size_t ax = nd - 1; ax-- > 0;) {
        if (++idx[ax] < cond.shape[ax]) {
          base += cond.strides[ax];
          break;
        }
        base -= cond.strides[ax] * static_cast<std::ptrdiff_t>(idx[ax] - 1);
        idx[ax] = 0;
      }
    }
  }
  PyRef tuple = PyRef::check(PyTuple_New(static_cast<Py_ssize_t>(lists)));
  for (std::size_t k = 0; k < lists; ++k) {
    PyObject* item = wrap(NdArray::vector(std::move(out[k])));
    PyTuple_SetItem(tuple.get(), static_cast<Py_ssize_t>(k), item);
  }
  return tuple.release();
}

}  // namespace

PyObject* fn_where(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Params P{"where", {"condition", "x", "y"}, 1};
  return boundary([&]() -> PyObject* {
    Args a(P, args, nargs, kwnames);
    const NdArray& cond = a.array(0);
    const NdArray* x = a.none_or_absent(1) ? nullptr : &a.array(1);
    const NdArray* y = a.none_or_absent(2) ? nullptr : &a.array(2);
    if ((x == nullptr) != (y == nullptr)) type_error("Both x and y must be provided together");
    if (x) return wrap(select(cond, *x, *y));
    return nonzero_positions(cond);
  });
}

namespace {

// 1.0 when |imag| > equality_tolerance (NaN gives 0.0).
inline double imag_test(double im) noexcept { return std::fabs(im) > equality_tolerance ? 1.0 : 0.0; }

double item_test(PyObject* item) {
  // exact built-in numbers: their `imag` cannot be overridden
  if (PyComplex_CheckExact(item)) return imag_test(PyComplex_ImagAsDouble(item));
  if (PyFloat_CheckExact(item) || PyLong_CheckExact(item)) return 0.0;
  PyRef im = PyRef::check(PyObject_GetAttrString(item, "imag"));
  return imag_test(to_f64(im.get()));
}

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

}  // namespace

PyObject* fn_iscomplex_cpx(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Params P{"iscomplex_cpx", {"data"}, 1};
  return boundary([&] {
    Args a(P, args, nargs, kwnames);
    std::vector<PyRef> items = a.convert(0, sequence_items);
    Buffer out = Buffer::uninit(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) out[i] = item_test(items[i].get());
    return wrap(NdArray::vector(std::move(out)));
  });
}

}  // namespace trevask
