// Determinants, inverses, solves and powers of 2x2 and 3x3 matrices: det,
// inv, solve, solve_banded and matrix_power.
#include <cstring>
#include <string>

#include "linalg/small.hpp"

namespace trevask::linalg {
namespace {

// ---------------------------------------------------------------------------
// Determinants and inverses.

double det2(const M3& a) { return a[0][0] * a[1][1] - a[0][1] * a[1][0]; }

double det3(const M3& a) {
  return (a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) - a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0])) +
         a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
}

double det_n(const M3& a, std::size_t n) { return n == 2 ? det2(a) : det3(a); }

// The signed cofactors times r = 1 / det.
void inverse_entries(const M3& a, std::size_t n, double r, M3& c) {
  if (n == 2) {
    c[0][0] = a[1][1] * r;
    c[0][1] = (-a[0][1]) * r;
    c[1][0] = (-a[1][0]) * r;
    c[1][1] = a[0][0] * r;
    return;
  }
  c[0][0] = (a[1][1] * a[2][2] - a[2][1] * a[1][2]) * r;
  c[0][1] = (a[2][1] * a[0][2] - a[0][1] * a[2][2]) * r;
  c[0][2] = (a[1][2] * a[0][1] - a[0][2] * a[1][1]) * r;
  c[1][0] = (a[1][2] * a[2][0] - a[1][0] * a[2][2]) * r;
  c[1][1] = (a[0][0] * a[2][2] - a[0][2] * a[2][0]) * r;
  c[1][2] = (a[1][0] * a[0][2] - a[1][2] * a[0][0]) * r;
  c[2][0] = (a[1][0] * a[2][1] - a[1][1] * a[2][0]) * r;
  c[2][1] = (a[0][1] * a[2][0] - a[2][1] * a[0][0]) * r;
  c[2][2] = (a[0][0] * a[1][1] - a[1][0] * a[0][1]) * r;
}

}  // namespace

// The inverse of an n x n block (n 2 or 3); singular only when the
// determinant compares equal to zero.
void invert(const M3& a, std::size_t n, M3& c) {
  TV_ASSERT(n == 2 || n == 3);
  const double d = det_n(a, n);
  if (d == 0.0) value_error("Singular matrix");
  inverse_entries(a, n, 1.0 / d, c);
}

NdArray invert_small(const NdArray& x) {
  const std::size_t n = square_size(x, "inv requires a square matrix", "inv only supports 2x2 and 3x3 matrices");
  M3 a = {}, c = {};
  load(x, n, n, a);
  invert(a, n, c);
  return store(c, n, n);
}

namespace {

// x = A^-1 b for each right-hand side of b (a vector, or the columns of a
// matrix), A already tested square, of size n and matching b.
NdArray solve_dense(const M3& a, std::size_t n, const NdArray& b) {
  TV_ASSERT((n == 2 || n == 3) && b.ndim() >= 1 && b.shape[0] == n);
  M3 c = {};
  invert(a, n, c);
  const bool vec = b.ndim() == 1;
  const std::size_t k = vec ? 1 : b.shape[1];
  NdArray out = vec ? NdArray::uninit(Shape{n}) : NdArray::uninit(Shape{n, k});
  const double* bp = b.first();
  const std::ptrdiff_t rs = b.strides[0], cs = vec ? 0 : b.strides[1];
  double* o = out.first();
  for (std::size_t j = 0; j < k; ++j) {
    const double* col = bp + static_cast<std::ptrdiff_t>(j) * cs;
    const double b0 = col[0], b1 = col[rs];
    for (std::size_t i = 0; i < n; ++i) {
      double x;
      if (n == 2)
        x = c[i][0] * b0 + c[i][1] * b1;
      else
        x = (c[i][0] * b0 + c[i][1] * b1) + c[i][2] * col[2 * rs];
      o[i * k + j] = x;
    }
  }
  return out;
}

// ---------------------------------------------------------------------------
// Products for matrix_power: +0.0 plus the terms in ascending order.

template <int N>
void product_small(const M3& x, const M3& y, M3& out) {
  for (int i = 0; i < N; ++i)
    for (int j = 0; j < N; ++j) {
      double s = 0.0;
      for (int k = 0; k < N; ++k) s = s + x[i][k] * y[k][j];
      out[i][j] = s;
    }
}

template <int N>
bool same_matrix(const M3& x, const M3& y) {
  for (int i = 0; i < N; ++i)
    if (std::memcmp(x[i], y[i], N * sizeof(double)) != 0) return false;
  return true;
}

// P <- P * M, `count` times. The running products are a deterministic
// sequence of bit patterns: once one repeats an earlier one (Brent's cycle
// search), the rest of the sequence is known and only the remainder of the
// count modulo the cycle length is computed.
template <int N>
void power_steps(M3& p, const M3& m, std::uint64_t count, Interrupt& interrupt) {
  M3 bufs[2] = {};
  M3 saved = {};
  std::memcpy(bufs[0], p, sizeof(M3));
  std::memcpy(saved, p, sizeof(M3));
  int cur = 0;
  std::uint64_t power = 1, lam = 0;
  while (count > 0) {
    product_small<N>(bufs[cur], m, bufs[cur ^ 1]);
    cur ^= 1;
    --count;
    ++lam;
    interrupt.step(N * N * N);
    if (same_matrix<N>(bufs[cur], saved)) {
      for (count %= lam; count > 0; --count) {
        product_small<N>(bufs[cur], m, bufs[cur ^ 1]);
        cur ^= 1;
        interrupt.step(N * N * N);
      }
      break;
    }
    if (lam == power) {
      std::memcpy(saved, bufs[cur], sizeof(M3));
      power *= 2;
      lam = 0;
    }
  }
  std::memcpy(p, bufs[cur], sizeof(M3));
}

}  // namespace

double det(const NdArray& x) {
  const std::size_t n = square_size(x, "det requires a square matrix", "det only supports 2x2 and 3x3 matrices");
  M3 m = {};
  load(x, n, n, m);
  return det_n(m, n);
}

NdArray inv(const NdArray& x) { return invert_small(x); }

NdArray solve(const NdArray& A, const NdArray& b) {
  if (A.ndim() != 2 || A.shape[0] != A.shape[1]) value_error("solve requires a square matrix A");
  if (b.ndim() != 1 && b.ndim() != 2) value_error("b must be 1D or 2D");
  const std::size_t n = A.shape[0];
  if (b.shape[0] != n) value_error("Incompatible shapes: A " + shape_text(A.shape) + " and b " + shape_text(b.shape));
  if (n != 2 && n != 3) value_error("solve only supports 2x2 and 3x3 matrices");
  M3 m = {};
  load(A, n, n, m);
  return solve_dense(m, n, b);
}

NdArray solve_banded(std::uint64_t lower, std::uint64_t upper, const NdArray& ab, const NdArray& b) {
  if (ab.ndim() != 2) value_error("ab must be a 2D array");
  if (b.ndim() != 1 && b.ndim() != 2) value_error("b must be 1D or 2D");
  std::uint64_t rows;
  // A sum beyond 64 bits matches no array's row count.
  if (__builtin_add_overflow(lower, upper, &rows) || __builtin_add_overflow(rows, std::uint64_t(1), &rows) ||
      rows != ab.shape[0])
    value_error("ab rows must equal lower + upper + 1");
  const std::size_t n = ab.shape[1];
  if (b.shape[0] != n) value_error("b dimensions must match matrix size");
  if (n != 2 && n != 3) value_error("solve_banded only supports 2x2 and 3x3 systems");
  M3 dense = {{0.0, 0.0, 0.0}, {0.0, 0.0, 0.0}, {0.0, 0.0, 0.0}};
  const double* p = ab.first();
  for (std::size_t c = 0; c < n; ++c)
    for (std::uint64_t j = 0; j < rows; ++j) {
      // r = c + j - upper, kept within 0 .. n-1 without wrapping
      const std::uint64_t cj = c + j;
      if (cj < upper || cj - upper >= n) continue;
      dense[cj - upper][c] =
          p[static_cast<std::ptrdiff_t>(j) * ab.strides[0] + static_cast<std::ptrdiff_t>(c) * ab.strides[1]];
    }
  return solve_dense(dense, n, b);
}

NdArray matrix_power(const NdArray& x, std::int32_t e, Interrupt& interrupt) {
  const std::size_t n = square_size(x, "matrix_power requires a square matrix",
                                    "matrix_power only supports 2x2 and 3x3 matrices");
  M3 m = {}, p = {};
  if (e == 0) {
    for (std::size_t i = 0; i < n; ++i)
      for (std::size_t j = 0; j < n; ++j) p[i][j] = i == j ? 1.0 : 0.0;
    return store(p, n, n);
  }
  load(x, n, n, m);
  if (e < 0) {
    M3 inv = {};
    invert(m, n, inv);
    std::memcpy(m, inv, sizeof(M3));
  }
  std::memcpy(p, m, sizeof(M3));
  const std::uint64_t mag = e < 0 ? std::uint64_t(-static_cast<std::int64_t>(e)) : std::uint64_t(e);
  if (n == 2)
    power_steps<2>(p, m, mag - 1, interrupt);
  else
    power_steps<3>(p, m, mag - 1, interrupt);
  return store(p, n, n);
}

}  // namespace trevask::linalg
