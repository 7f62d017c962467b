// Bodies of linalg.norm, trace and diagonal, and of the module function
// cross.
#include <cmath>
#include <cstring>
#include <string>

#include "core/cpu.hpp"
#include "core/lanes.hpp"
#include "core/strided.hpp"
#include "format/float_text.hpp"
#include "linalg/kernels.hpp"
#include "linalg/linalg.hpp"

// The sums (the vector and Frobenius norms, the line sums of the matrix norms
// and of the norms along an axis, trace) are ascending sums of core/lanes.hpp.
// The maxima are built for AVX2 and for the baseline; cpu::pick runs one. A
// maximum only chooses, so both builds give the same result.

namespace trevask::linalg {
namespace {

enum class Ord { One, Two, Inf, Other };

Ord classify(double ord) {
  if (ord == 1.0) return Ord::One;
  if (ord == 2.0) return Ord::Two;
  if (ord == HUGE_VAL) return Ord::Inf;
  return Ord::Other;
}

// The NaN-ignoring maximum of acc and |x| (acc is never NaN).
inline double max_abs_step(double acc, double x) noexcept {
  const double a = std::fabs(x);
  return a > acc ? a : acc;
}

// The NaN-ignoring maximum of |x| along every line (row) of m into out[i],
// from 0.0.
TV_VECTOR_INLINE void max_abs_lines_body(const MatView& m, double* out) {
  const std::size_t rows = m.rows, len = m.cols;
  if (rows == 0) return;
  if (m.rs == 1 && rows > 1) {
    // Adjacent lines: each pass along the lines updates a block of results.
    constexpr std::size_t B = 512;
    for (std::size_t i0 = 0; i0 < rows; i0 += B) {
      const std::size_t nb = std::min(B, rows - i0);
      double* o = out + i0;
      for (std::size_t i = 0; i < nb; ++i) o[i] = 0.0;
      for (std::size_t j = 0; j < len; ++j) {
        const double* q = m.p + static_cast<std::ptrdiff_t>(i0) + static_cast<std::ptrdiff_t>(j) * m.cs;
        for (std::size_t i = 0; i < nb; ++i) o[i] = max_abs_step(o[i], q[i]);
      }
    }
    return;
  }
  std::size_t i = 0;
  const std::ptrdiff_t rs = m.rs, cs = m.cs;
  for (; i + 4 <= rows; i += 4) {
    const double* q = m.p + static_cast<std::ptrdiff_t>(i) * rs;
    double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
    for (std::size_t j = 0; j < len; ++j) {
      const double* e = q + static_cast<std::ptrdiff_t>(j) * cs;
      s0 = max_abs_step(s0, e[0]);
      s1 = max_abs_step(s1, e[rs]);
      s2 = max_abs_step(s2, e[2 * rs]);
      s3 = max_abs_step(s3, e[3 * rs]);
    }
    out[i] = s0;
    out[i + 1] = s1;
    out[i + 2] = s2;
    out[i + 3] = s3;
  }
  for (; i < rows; ++i) {
    const double* q = m.p + static_cast<std::ptrdiff_t>(i) * rs;
    double s = 0.0;
    for (std::size_t j = 0; j < len; ++j) s = max_abs_step(s, q[static_cast<std::ptrdiff_t>(j) * cs]);
    out[i] = s;
  }
}

void max_abs_lines_base(const MatView& m, double* out) { max_abs_lines_body(m, out); }
TV_TARGET_AVX2 void max_abs_lines_avx2(const MatView& m, double* out) { max_abs_lines_body(m, out); }

// Reduces every line (row) of m into out[i]: start + |x_0| + |x_1| + ...
// (One), start + x_0*x_0 + ... (Two), or the NaN-ignoring maximum of |x|
// from 0.0 (Inf).
void reduce_lines(Ord o, const MatView& m, double start, double* out) {
  if (o == Ord::Inf) {
    cpu::pick(max_abs_lines_base, max_abs_lines_avx2, max_abs_lines_avx2)(m, out);
    return;
  }
  const SumLines s{m.p, m.cols, m.rs, m.cs, o == Ord::One ? Term::Abs : Term::Square};
  ascending_sums(s, 0, m.rows, start, out);
}

// The largest absolute value, NaN elements passed over, from +0.0. The
// comparison `a > m` is false for a NaN element, which keeps m.
TV_VECTOR_INLINE double max_abs_norm_body(const double* p, std::ptrdiff_t s, std::size_t n) noexcept {
  double r = 0.0;
  std::size_t i = 0;
  if (s == 1) {
    const v4l mask = v4l{} + 0x7fffffffffffffffLL;
    v4d m0 = v4d{} + 0.0, m1 = m0, m2 = m0, m3 = m0;
    for (; i + 16 <= n; i += 16) {
      v4d x0, x1, x2, x3;
      std::memcpy(&x0, p + i, sizeof x0);
      std::memcpy(&x1, p + i + 4, sizeof x1);
      std::memcpy(&x2, p + i + 8, sizeof x2);
      std::memcpy(&x3, p + i + 12, sizeof x3);
      x0 = (v4d)((v4l)x0 & mask);
      x1 = (v4d)((v4l)x1 & mask);
      x2 = (v4d)((v4l)x2 & mask);
      x3 = (v4d)((v4l)x3 & mask);
      m0 = x0 > m0 ? x0 : m0;
      m1 = x1 > m1 ? x1 : m1;
      m2 = x2 > m2 ? x2 : m2;
      m3 = x3 > m3 ? x3 : m3;
    }
    m0 = m1 > m0 ? m1 : m0;
    m2 = m3 > m2 ? m3 : m2;
    m0 = m2 > m0 ? m2 : m0;
    for (int l = 0; l < 4; ++l) r = m0[l] > r ? m0[l] : r;
  }
  for (; i < n; ++i) r = max_abs_step(r, p[static_cast<std::ptrdiff_t>(i) * s]);
  return r;
}

double max_abs_norm_base(const double* p, std::ptrdiff_t s, std::size_t n) noexcept {
  return max_abs_norm_body(p, s, n);
}
TV_TARGET_AVX2 double max_abs_norm_avx2(const double* p, std::ptrdiff_t s, std::size_t n) noexcept {
  return max_abs_norm_body(p, s, n);
}

double max_abs_norm(const double* p, std::ptrdiff_t s, std::size_t n) noexcept {
  return cpu::pick(max_abs_norm_base, max_abs_norm_avx2, max_abs_norm_avx2)(p, s, n);
}

// -0.0 + |x_0| + |x_1| + ... or -0.0 + x_0*x_0 + ... along a vector.
template <Ord O>
double vector_sum(const double* p, std::ptrdiff_t s, std::size_t n) {
  return ascending_sum(p, n, s, -0.0, O == Ord::One ? Term::Abs : Term::Square);
}

// Largest of the line sums (-0.0 + sum |x|): a running maximum from 0.0,
// replaced only by a strictly greater sum. Empty lines sum to -0.0 and never
// replace it, so a matrix without elements gives 0.0 without a sum per line.
double max_line_sum(const MatView& m) {
  if (m.rows == 0 || m.cols == 0) return 0.0;
  Buffer sums = Buffer::uninit(m.rows);
  reduce_lines(Ord::One, m, -0.0, sums.data());
  double best = 0.0;
  for (std::size_t i = 0; i < m.rows; ++i)
    if (sums[i] > best) best = sums[i];
  return best;
}

// The Frobenius norm: sqrt(-0.0 + sum x*x) over all elements in row-major order.
constexpr std::size_t kShortRow = 64;
double frobenius(const NdArray& x) {
  const MatView m = mat_view(x);
  if (m.rows == 0 || m.cols == 0) return std::sqrt(-0.0);  // no terms: no row to visit
  if (m.cs == 1 && m.rs == static_cast<std::ptrdiff_t>(m.cols)) return std::sqrt(vector_sum<Ord::Two>(m.p, 1, m.rows * m.cols));
  // the elements in row-major order continue one sum: row by row, or short
  // rows gathered a block at a time (small blocks: the next one is gathered
  // while the sum of the last one is still running)
  double acc = -0.0;
  if (m.cols >= kShortRow) {
    for (std::size_t i = 0; i < m.rows; ++i)
      acc = ascending_sum(m.p + static_cast<std::ptrdiff_t>(i) * m.rs, m.cols, m.cs, acc, Term::Square);
    return std::sqrt(acc);
  }
  double block[kShortRow];
  std::size_t filled = 0;
  for (std::size_t i = 0; i < m.rows; ++i)
    for (std::size_t j = 0; j < m.cols; ++j) {
      block[filled++] = m.at(i, j);
      if (filled == kShortRow) {
        acc = ascending_sum(block, filled, 1, acc, Term::Square);
        filled = 0;
      }
    }
  return std::sqrt(ascending_sum(block, filled, 1, acc, Term::Square));
}

NdArray norm_whole(const NdArray& x, double ord) {
  const Ord o = classify(ord);
  if (x.ndim() == 1) {
    const double* p = x.first();
    const std::ptrdiff_t s = x.strides[0];
    const std::size_t n = x.shape[0];
    switch (o) {
      case Ord::One: return NdArray::scalar(vector_sum<Ord::One>(p, s, n));
      case Ord::Two: return NdArray::scalar(std::sqrt(vector_sum<Ord::Two>(p, s, n)));
      case Ord::Inf: return NdArray::scalar(max_abs_norm(p, s, n));
      case Ord::Other: value_error("Unsupported norm order for 1D array: " + format::shortest_positional_text(ord));
    }
  }
  if (x.ndim() == 2) {
    const MatView m = mat_view(x);
    switch (o) {
      case Ord::One: return NdArray::scalar(max_line_sum(m.t()));
      case Ord::Inf: return NdArray::scalar(max_line_sum(m));
      case Ord::Two: return NdArray::scalar(frobenius(x));
      case Ord::Other: value_error("Unsupported norm order for matrix: " + format::shortest_positional_text(ord));
    }
  }
  value_error("norm not supported for " + std::to_string(x.ndim()) + "D array");
}

NdArray norm_axis(const NdArray& x, double ord, std::int64_t axis_arg) {
  const std::size_t axis = normalize_axis(axis_arg, x.ndim(), "axis out of bounds");
  if (x.ndim() != 2) value_error("norm with axis only supports 2D arrays");
  MatView m = mat_view(x);
  if (axis == 0) m = m.t();  // one line per column
  NdArray out = NdArray::uninit(Shape{m.rows});
  const Ord o = classify(ord);
  if (m.rows == 0) return out;
  if (m.cols == 0) {
    std::fill_n(out.first(), m.rows, 0.0);
    return out;
  }
  if (o == Ord::Other) value_error("Unsupported norm order: " + format::shortest_positional_text(ord));
  reduce_lines(o, m, 0.0, out.first());
  if (o == Ord::Two)
    for (std::size_t i = 0; i < m.rows; ++i) out.first()[i] = std::sqrt(out.first()[i]);
  return out;
}

}  // namespace

NdArray norm(const NdArray& x, double ord, std::optional<std::int64_t> axis) {
  return axis ? norm_axis(x, ord, *axis) : norm_whole(x, ord);
}

double trace(const NdArray& x) {
  if (x.ndim() != 2 || x.shape[0] != x.shape[1]) value_error("trace requires a square matrix");
  const std::ptrdiff_t step = x.strides[0] + x.strides[1];
  const double* p = x.first();
  return ascending_sum(p, x.shape[0], step, 0.0);
}

NdArray diagonal(const NdArray& x) {
  if (x.ndim() != 2) value_error("diagonal requires a 2D array");
  const std::size_t n = std::min(x.shape[0], x.shape[1]);
  const std::ptrdiff_t step = x.strides[0] + x.strides[1];
  NdArray r = NdArray::uninit(Shape{n});
  const double* p = x.first();
  double* o = r.first();
  for (std::size_t i = 0; i < n; ++i) o[i] = p[static_cast<std::ptrdiff_t>(i) * step];
  return r;
}

NdArray cross(const NdArray& x, const NdArray& y) {
  if (x.size() != 3 || y.size() != 3) value_error("Cross product requires 3-element vectors");
  double u[3], v[3];
  strided::row_major_copy(x.first(), x.shape, x.strides, u);
  strided::row_major_copy(y.first(), y.shape, y.strides, v);
  NdArray r = NdArray::uninit(Shape{3});
  double* o = r.first();
  o[0] = u[1] * v[2] - u[2] * v[1];
  o[1] = u[2] * v[0] - u[0] * v[2];
  o[2] = u[0] * v[1] - u[1] * v[0];
  return r;
}

}  // namespace trevask::linalg
