// Histograms: histogram and histogram2d_zq.
//
// Counts are whole numbers held as floats. Bin numbers come from the
// quotients as written (no reciprocal), truncated with saturation (NaN and
// negative quotients give bin 0) and limited to the last bin.
//
// Everything runs on the calling thread with the interpreter lock held.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/python.hpp"
#include "reductions/common.hpp"

namespace trevask {

namespace {

inline std::uint64_t sat_u64(double v) noexcept {
  if (!(v > 0.0)) return 0;
  if (v >= 18446744073709551616.0) return UINT64_MAX;
  return static_cast<std::uint64_t>(v);
}

const double* row_major_view(const NdArray& a, Buffer& hold) {
  if (a.is_row_major()) return a.first();
  hold = Buffer::uninit(a.size());
  gather_row_major(a.first(), a.shape, a.strides, hold.data());
  return hold.data();
}

// The bin-count checks shared by both functions; `cells` elements (bins + 1,
// or bins squared) must be addressable. Nothing is allocated before them.
void check_bins(std::uint64_t bins, bool square) {
  if (bins == 0) value_error("bins must be at least 1");
  std::uint64_t cells;
  if (__builtin_add_overflow(bins, std::uint64_t(1), &cells)) shape_error(ShapeErr::Overflow);
  if (square && __builtin_mul_overflow(bins, bins, &cells)) shape_error(ShapeErr::Overflow);
}

// Storage for n elements, or MemoryError for a count no allocator can give.
Buffer storage(std::uint64_t n, bool zeroed) {
  if (n > (SIZE_MAX / 2) / sizeof(double)) throw std::bad_alloc();
  return zeroed ? Buffer::zeroed(static_cast<std::size_t>(n)) : Buffer::uninit(static_cast<std::size_t>(n));
}

// ---------------------------------------------------------------------------
// histogram

// Smallest and largest element, NaN skipped (+inf and -inf when every
// element is NaN). Of +0.0 and -0.0, the minimum is -0.0 and the maximum
// +0.0, whatever their order.
void nan_skipping_range(const double* x, std::size_t n, double& lo, double& hi) {
  constexpr std::size_t W = 8;
  double mn[W], mx[W];
  std::uint64_t negz[W], posz[W];
  for (std::size_t j = 0; j < W; ++j) {
    mn[j] = INFINITY;
    mx[j] = -INFINITY;
    negz[j] = posz[j] = 0;
  }
  std::size_t i = 0;
  for (; i + W <= n; i += W) {
    for (std::size_t j = 0; j < W; ++j) {
      const double v = x[i + j];
      // a NaN fails both comparisons and changes nothing
      mn[j] = v < mn[j] ? v : mn[j];
      mx[j] = v > mx[j] ? v : mx[j];
      std::uint64_t b;
      std::memcpy(&b, &v, sizeof b);
      negz[j] |= b == 0x8000000000000000ULL;
      posz[j] |= b == 0;
    }
  }
  for (; i < n; ++i) {
    const double v = x[i];
    mn[0] = v < mn[0] ? v : mn[0];
    mx[0] = v > mx[0] ? v : mx[0];
    std::uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    negz[0] |= b == 0x8000000000000000ULL;
    posz[0] |= b == 0;
  }
  double a = mn[0], z = mx[0];
  std::uint64_t nz = negz[0], pz = posz[0];
  for (std::size_t j = 1; j < W; ++j) {
    a = mn[j] < a ? mn[j] : a;
    z = mx[j] > z ? mx[j] : z;
    nz |= negz[j];
    pz |= posz[j];
  }
  if (a == 0.0) a = nz ? -0.0 : 0.0;
  if (z == 0.0) z = pz ? 0.0 : -0.0;
  lo = a;
  hi = z;
}

PyObject* histogram_body(const NdArray& arr, std::uint64_t bins, PyObject* range) {
  const std::size_t n = arr.size();
  if (n == 0) value_error("Empty array");
  double lo, hi;
  Buffer hold;
  const double* x = row_major_view(arr, hold);
  if (range) {
    if (!PyTuple_Check(range)) type_error("Range must be a tuple");
    if (PyTuple_Size(range) != 2) value_error("Range must have exactly 2 elements");
    lo = to_f64(PyTuple_GetItem(range, 0));
    hi = to_f64(PyTuple_GetItem(range, 1));
  } else {
    nan_skipping_range(x, n, lo, hi);
  }
  const double nb = static_cast<double>(bins);
  const double w = (hi - lo) / nb;
  if (w == 0.0) {
    Buffer counts = Buffer::uninit(1);
    counts[0] = static_cast<double>(n);
    Buffer edges = Buffer::uninit(2);
    edges[0] = lo;
    edges[1] = hi;
    return wrap_pair(NdArray::vector(std::move(counts)), NdArray::vector(std::move(edges)));
  }

  Buffer edges = storage(bins + 1, false);
  Buffer counts = storage(bins, true);
  for (std::uint64_t i = 0; i <= bins; ++i) edges[i] = lo + w * static_cast<double>(i);

  const std::uint64_t last = bins - 1;
  double* cnt = counts.data();
  if (bins <= 4096) {
    // four interleaved tallies, so that runs of one bin do not wait on each other
    std::vector<std::uint32_t> tally(4 * (bins + 1), 0);
    constexpr std::size_t kChunk = 256;
    std::uint32_t idx[kChunk];
    std::uint64_t pending = 0;  // elements tallied since the last flush
    const double top = nb;  // exact: bins is small
    for (std::size_t i0 = 0; i0 < n; i0 += kChunk) {
      const std::size_t m = std::min(kChunk, n - i0);
      const double* xc = x + i0;
      for (std::size_t j = 0; j < m; ++j) {
        const double v = xc[j];
        const double q = (v - lo) / w;
        // bin min(trunc(q), bins - 1), 0 for NaN or negative q; bins is the drop slot
        std::uint32_t b = q >= top ? static_cast<std::uint32_t>(last)
                                   : (q > 0.0 ? static_cast<std::uint32_t>(q) : 0u);
        const bool drop = v < lo || v > hi;
        idx[j] = drop ? static_cast<std::uint32_t>(bins) : b;
      }
      std::size_t j = 0;
      for (; j + 4 <= m; j += 4) {
        ++tally[idx[j]];
        ++tally[(bins + 1) + idx[j + 1]];
        ++tally[2 * (bins + 1) + idx[j + 2]];
        ++tally[3 * (bins + 1) + idx[j + 3]];
      }
      for (; j < m; ++j) ++tally[idx[j]];
      pending += m;
      if (pending >= (std::uint64_t(1) << 31) || i0 + m == n) {
        for (std::uint64_t b = 0; b < bins; ++b) {
          const std::uint64_t t = std::uint64_t(tally[b]) + tally[(bins + 1) + b] + tally[2 * (bins + 1) + b] +
                                  tally[3 * (bins + 1) + b];
          cnt[b] += static_cast<double>(t);
        }
        std::fill(tally.begin(), tally.end(), 0u);
        pending = 0;
      }
    }
  } else {
    for (std::size_t i = 0; i < n; ++i) {
      const double v = x[i];
      if (v < lo || v > hi) continue;
      const std::uint64_t b = std::min(sat_u64((v - lo) / w), last);
      cnt[b] += 1.0;
    }
  }
  return wrap_pair(NdArray::vector(std::move(counts)), NdArray::vector(std::move(edges)));
}

// ---------------------------------------------------------------------------
// histogram2d_zq

// Running extremes replaced unless min < v (max > v): a NaN replaces them
// and the next element replaces the NaN, so they are the extremes of the
// elements after the last NaN (NaN when the data end with NaN); among equal
// zeros the last one stands. An empty sequence gives +inf and -inf.
void replacing_range(const double* v, std::size_t n, double& lo, double& hi) {
  // the last NaN, if any
  std::size_t start = 0;
  {
    std::size_t i = n;
    constexpr std::size_t W = 8;
    while (i >= W) {
      bool any = false;
      for (std::size_t j = 0; j < W; ++j) any |= v[i - W + j] != v[i - W + j];
      if (any) break;
      i -= W;
    }
    while (i > 0 && !std::isnan(v[i - 1])) --i;
    if (i > 0) {
      if (i == n) {
        lo = hi = v[n - 1];
        return;
      }
      start = i;
    }
  }
  constexpr std::size_t W = 8;
  double mn[W], mx[W];
  for (std::size_t j = 0; j < W; ++j) {
    mn[j] = INFINITY;
    mx[j] = -INFINITY;
  }
  std::size_t i = start;
  for (; i + W <= n; i += W)
    for (std::size_t j = 0; j < W; ++j) {
      const double x = v[i + j];
      mn[j] = x < mn[j] ? x : mn[j];
      mx[j] = x > mx[j] ? x : mx[j];
    }
  for (; i < n; ++i) {
    mn[0] = v[i] < mn[0] ? v[i] : mn[0];
    mx[0] = v[i] > mx[0] ? v[i] : mx[0];
  }
  double a = mn[0], z = mx[0];
  for (std::size_t j = 1; j < W; ++j) {
    a = mn[j] < a ? mn[j] : a;
    z = mx[j] > z ? mx[j] : z;
  }
  // a zero extreme takes the sign of the last zero
  if (a == 0.0 || z == 0.0) {
    std::size_t j = n;
    while (v[j - 1] != 0.0) --j;
    const double last_zero = v[j - 1];
    if (a == 0.0) a = last_zero;
    if (z == 0.0) z = last_zero;
  }
  lo = a;
  hi = z;
}

inline std::uint64_t bin2d(double v, double mn, double d, double nb, std::uint64_t last) noexcept {
  if (d == 0.0) return 0;
  return std::min(last, sat_u64(((v - mn) / d) * nb));
}

PyObject* edge_list(double mn, double d, std::uint64_t bins) {
  const double nb = static_cast<double>(bins);
  PyRef list = PyRef::check(PyList_New(static_cast<Py_ssize_t>(bins + 1)));
  for (std::uint64_t i = 0; i <= bins; ++i) {
    const double e = mn + (d * static_cast<double>(i)) / nb;
    PyObject* f = py_float(e);
    PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), f);  // steals f
  }
  return list.release();
}

PyObject* histogram2d_body(const NdArray& xa, const NdArray& ya, std::uint64_t bins) {
  Buffer hx, hy;
  const double* x = row_major_view(xa, hx);
  const double* y = row_major_view(ya, hy);
  const std::size_t nx = xa.size(), ny = ya.size();
  const std::size_t m = std::min(nx, ny);
  double mnx, mxx, mny, mxy;
  replacing_range(x, nx, mnx, mxx);
  replacing_range(y, ny, mny, mxy);
  const double dx = mxx - mnx, dy = mxy - mny;

  Buffer grid = storage(bins * bins, true);
  const double nb = static_cast<double>(bins);
  const std::uint64_t last = bins - 1;
  double* h = grid.data();
  for (std::size_t i = 0; i < m; ++i) {
    const std::uint64_t bx = bin2d(x[i], mnx, dx, nb, last);
    const std::uint64_t by = bin2d(y[i], mny, dy, nb, last);
    h[bx * bins + by] += 1.0;
  }
  PyRef hobj = PyRef(wrap(NdArray::from_shape_vec(Shape{static_cast<std::size_t>(bins), static_cast<std::size_t>(bins)},
                                                  std::move(grid))));
  PyRef xe = PyRef(edge_list(mnx, dx, bins));
  PyRef ye = PyRef(edge_list(mny, dy, bins));
  PyRef edges = PyRef::check(PyTuple_Pack(2, xe.get(), ye.get()));
  return PyRef::check(PyTuple_Pack(2, hobj.get(), edges.get())).release();
}

}  // namespace

PyObject* fn_histogram(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Params P{"histogram", {"a", "bins", "range"}, 1};
  return boundary([&] {
    Args a(P, args, nargs, kwnames);
    const NdArray& x = a.array(0);
    const std::uint64_t bins = a.given(1) ? a.u64(1) : 10;
    PyObject* range = a.none_or_absent(2) ? nullptr : a[2];
    check_bins(bins, false);
    return histogram_body(x, bins, range);
  });
}

PyObject* fn_histogram2d_zq(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Params P{"histogram2d_zq", {"x", "y", "bins"}, 2};
  return boundary([&] {
    Args a(P, args, nargs, kwnames);
    const NdArray& x = a.array(0);
    const NdArray& y = a.array(1);
    const std::uint64_t bins = a.given(2) ? a.u64(2) : 10;
    check_bins(bins, true);
    return histogram2d_body(x, y, bins);
  });
}

}  // namespace trevask
