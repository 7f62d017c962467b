// average: the mean of every element or along an axis, weighted or not.
//
// Every mean is its sum ascending on one accumulator from -0.0 (core/lanes.hpp,
// ascending_sum), always in the same order, so every result is fixed to the
// bit.
//
// The lanes of the axis form run on the pool above a grain, each lane's
// result computed as on one thread; everything else runs on the calling
// thread. The interpreter lock is held throughout.
#include <algorithm>
#include <cstdint>
#include <new>

#include "core/lanes.hpp"
#include "core/strided.hpp"
#include "statistics/statistics.hpp"

namespace trevask::statistics {

namespace {

// Storage for n result elements whose count comes from a shape rather than
// from data (an empty axis may leave a huge result): a count no allocator
// can give is a MemoryError.
Buffer result_storage(std::size_t n) {
  if (n > (SIZE_MAX / 4) / sizeof(double)) throw std::bad_alloc();
  return Buffer::uninit(n);
}

// The sum of x[0..n), ascending from -0.0.
double seq_sum(const double* x, std::size_t n) { return ascending_sum(x, n, 1, -0.0); }

// The sum of x[i] * w[i], ascending from -0.0.
double seq_weighted(const double* x, const double* w, std::size_t n) {
  return ascending_sum(x, n, 1, -0.0, Term::TimesWeight, w);
}

// Means of the lanes [b, e) of length L (weighted when w is not null; den
// the divisor), s of them side by side in each of the outer blocks of L rows
// (s == 1: each lane contiguous).
void lane_means(const double* x, const double* w, std::size_t L, std::size_t s, double den, double* out,
                std::size_t b, std::size_t e) {
  const Term term = w ? Term::TimesWeight : Term::Value;
  if (s == 1) {
    ascending_sums(SumLines{x, L, static_cast<std::ptrdiff_t>(L), 1, term, w}, b, e, -0.0, out);
  } else {
    for (std::size_t o = b / s; o * s < e; ++o) {
      const std::size_t j0 = o * s < b ? b - o * s : 0, j1 = std::min(s, e - o * s);
      const SumLines block{x + o * L * s, L, 1, static_cast<std::ptrdiff_t>(s), term, w};
      ascending_sums(block, j0, j1, -0.0, out + o * s);
    }
  }
  for (std::size_t p = b; p < e; ++p) out[p] = out[p] / den;
}

NdArray average_whole(const NdArray& a, const NdArray* weights, bool returned) {
  Buffer hold_x, hold_w;
  const std::size_t n = a.size();
  const double* x = strided::row_major_read(a, hold_x);
  double avg, second;
  if (!weights) {
    avg = seq_sum(x, n) / static_cast<double>(n);
    second = static_cast<double>(n);
  } else {
    if (weights->size() != n) value_error("weights must have the same length as data");
    const double* w = strided::row_major_read(*weights, hold_w);
    const double num = seq_weighted(x, w, n), den = seq_sum(w, n);
    if (n == 0 || den == 0.0) value_error("sum of weights must not be zero");
    avg = num / den;
    second = den;
  }
  if (!returned) return NdArray::scalar(avg);
  Buffer out = Buffer::uninit(2);
  out[0] = avg;
  out[1] = second;
  return NdArray::vector(std::move(out));
}

NdArray average_axis(const NdArray& a, std::int64_t axis_arg, const NdArray* weights, bool returned) {
  const std::size_t k = normalize_axis(axis_arg, a.ndim());
  const LaneGeometry g = lane_geometry(a.shape, k);
  const std::size_t L = g.n, P = g.count(), s = g.s;
  Shape shape = reduced_shape(a.shape, k);
  if (returned) shape.push_back(2);

  Buffer hold_w;
  const double* w = nullptr;
  double den = static_cast<double>(L);
  if (weights && P > 0) {
    if (weights->size() != L) value_error("weights must have the same length as the axis dimension");
    w = strided::row_major_read(*weights, hold_w);
    den = seq_sum(w, L);
    if (L == 0 || den == 0.0) value_error("sum of weights must not be zero");
  }

  Buffer acc = result_storage(P);
  if (P > 0) {
    Buffer hold_x;
    const double* x = strided::row_major_read(a, hold_x);
    double* out = acc.data();
    // Lanes on the pool above the grain: each output is its own sum in lane
    // order, computed alike whichever lanes are summed beside it.
    parallel_lanes(
        P, L, [&](std::size_t b, std::size_t e) { lane_means(x, w, L, s, den, out, b, e); },
        s == 1 ? 1 : pool::kSideBySideLanes);
  }

  if (!returned) return NdArray::from_shape_vec(std::move(shape), std::move(acc));
  if (P > SIZE_MAX / 2) throw std::bad_alloc();
  Buffer pairs = result_storage(2 * P);
  for (std::size_t p = 0; p < P; ++p) {
    pairs[2 * p] = acc[p];
    pairs[2 * p + 1] = den;
  }
  return NdArray::from_shape_vec(std::move(shape), std::move(pairs));
}

}  // namespace

NdArray average(const NdArray& a, std::optional<std::int64_t> axis, const NdArray* weights, bool returned) {
  if (!axis) return average_whole(a, weights, returned);
  return average_axis(a, *axis, weights, returned);
}

}  // namespace trevask::statistics
