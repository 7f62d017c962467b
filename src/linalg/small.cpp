// Closed-form routines for 2x2 and 3x3 matrices: det, inv, solve,
// solve_banded, matrix_power, pinv, eig, eigh, eigvals, svdvals, svd, qr and
// cholesky. Every formula is evaluated exactly as grouped below, each
// product, quotient, sum and difference rounded on its own. Their entry
// points hold the interpreter lock; they run on the calling thread and keep
// their scratch on the stack.
#include <cmath>
#include <cstring>
#include <string>

#include "linalg/linalg.hpp"

namespace trevask::linalg {
namespace {

using M3 = double[3][3];

// The shape test and then the size test shared by the small routines.
std::size_t square_size(const NdArray& x, const char* shape_msg, const char* size_msg) {
  if (x.ndim() != 2 || x.shape[0] != x.shape[1]) value_error(shape_msg);
  const std::size_t n = x.shape[0];
  if (n != 2 && n != 3) value_error(size_msg);
  return n;
}

// Elements (i, j) of a small matrix, read by logical position.
void load(const NdArray& x, std::size_t rows, std::size_t cols, M3& a) {
  const double* p = x.first();
  for (std::size_t i = 0; i < rows; ++i)
    for (std::size_t j = 0; j < cols; ++j)
      a[i][j] = p[static_cast<std::ptrdiff_t>(i) * x.strides[0] + static_cast<std::ptrdiff_t>(j) * x.strides[1]];
}

// A new row-major rows x cols array of the leading block of m.
NdArray store(const M3& m, std::size_t rows, std::size_t cols) {
  NdArray out = NdArray::uninit(Shape{rows, cols});
  double* o = out.first();
  for (std::size_t i = 0; i < rows; ++i)
    for (std::size_t j = 0; j < cols; ++j) o[i * cols + j] = m[i][j];
  return out;
}

bool same_bits(double x, double y) { return std::memcmp(&x, &y, sizeof x) == 0; }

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
// Products for matrix_power and pinv: +0.0 plus the terms in ascending order.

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

// ---------------------------------------------------------------------------
// Eigenvalues.

// The 2x2 values in descending order; false for complex roots.
bool eig2_values(const M3& a, double w[3], bool eigvals_test) {
  const double t = a[0][0] + a[1][1];
  const double det = a[0][0] * a[1][1] - a[1][0] * a[0][1];
  if (eigvals_test ? (t * t + det * (-4.0) < 0) : (t * t < det * 4.0)) return false;
  const double s = std::sqrt(t * t + det * (-4.0));
  w[0] = (t + s) * 0.5;
  w[1] = (t - s) * 0.5;
  return true;
}

// The roots of the characteristic cubic of a 3x3 matrix given its trace t,
// the sum c1 of its principal 2x2 minors and its determinant, in descending
// order; false for complex roots. Where p is not negative yet the test
// passes, the three roots are equal.
bool cubic_roots(double t, double c1, double det, double w[3]) {
  const double p = c1 - (t * t) / 3;
  const double q = ((c1 * t) / 3 - (((t * t) * 2) * t) / 27) - det;
  if ((p * (p * p)) / 27 + (q * q) * 0.25 > 1e-10) return false;
  const double shift = t / -3;
  if (p >= 0) {
    w[0] = w[1] = w[2] = 0.0 - shift;
    return true;
  }
  const double rho = std::sqrt(p / -3);
  double h = -q / ((rho * (rho * rho)) * 2);
  if (h < -1) h = -1;
  if (h > 1) h = 1;
  const double u = std::acos(h) / 3;
  const double r2 = rho + rho;
  w[0] = r2 * std::cos(u) - shift;
  w[1] = r2 * std::cos(u - 2.0943951023931953) - shift;
  w[2] = r2 * std::cos(u - 4.1887902047863905) - shift;
  return true;
}

bool eig3_values(const M3& a, double w[3]) {
  const double t = (a[0][0] + a[1][1]) + a[2][2];
  const double m00 = a[1][1] * a[2][2] - a[2][1] * a[1][2];
  const double c1 = m00 + ((a[0][0] * a[1][1] - a[1][0] * a[0][1]) + (a[0][0] * a[2][2] - a[0][2] * a[2][0]));
  const double det =
      (a[0][0] * m00 - a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0])) + a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
  return cubic_roots(t, c1, det, w);
}

// ---------------------------------------------------------------------------
// Eigenvectors: column k of v for the value w[k].

void eigvec2(const M3& a, const double w[3], M3& v) {
  for (int k = 0; k < 2; ++k) {
    const double lam = w[k];
    const bool first = std::fabs(a[0][1]) > 1e-12 || std::fabs(lam - a[0][0]) > 1e-12;
    double x = first ? a[0][1] : lam - a[1][1];
    double y = first ? lam - a[0][0] : a[1][0];
    double len = std::sqrt(x * x + y * y);
    if (len == 0.0) {
      // Repeated value: the other candidate, else the unit vector e_k.
      x = first ? lam - a[1][1] : a[0][1];
      y = first ? a[1][0] : lam - a[0][0];
      len = std::sqrt(x * x + y * y);
      if (!(len > 0.0)) {
        x = k == 0 ? 1.0 : 0.0;
        y = k == 0 ? 0.0 : 1.0;
        len = 1.0;
      }
    }
    v[0][k] = x / len;
    v[1][k] = y / len;
  }
}

struct Vec3 {
  double x, y, z;
};

double length3(const Vec3& c) { return std::sqrt(c.z * c.z + (c.x * c.x + c.y * c.y)); }

Vec3 cross3(const double r[3], const double q[3]) {
  return {r[1] * q[2] - r[2] * q[1], r[2] * q[0] - r[0] * q[2], r[0] * q[1] - r[1] * q[0]};
}

// A unit vector of the null space of A - lam*I when every candidate cross
// product vanished (repeated values): `rows` are the rows of A - lam*I.
Vec3 null_vector(const double rows[3][3], const double* earlier, int k) {
  int best = -1;
  double best_len = 0.0;
  for (int i = 0; i < 3; ++i) {
    const double l = rows[i][0] * rows[i][0] + rows[i][1] * rows[i][1] + rows[i][2] * rows[i][2];
    if (l > best_len) {
      best_len = l;
      best = i;
    }
  }
  if (best >= 0) {
    const double* r = rows[best];
    if (earlier) {
      const Vec3 c = cross3(r, earlier);
      const double len = length3(c);
      if (len > 0.0) return {c.x / len, c.y / len, c.z / len};
    }
    int j = 0;
    for (int i = 1; i < 3; ++i)
      if (std::fabs(r[i]) < std::fabs(r[j])) j = i;
    double e[3] = {0.0, 0.0, 0.0};
    e[j] = 1.0;
    const Vec3 c = cross3(r, e);
    const double len = length3(c);
    if (len > 0.0) return {c.x / len, c.y / len, c.z / len};
  }
  return {k == 0 ? 1.0 : 0.0, k == 1 ? 1.0 : 0.0, k == 2 ? 1.0 : 0.0};
}

void eigvec3(const M3& a, const double w[3], M3& v) {
  for (int k = 0; k < 3; ++k) {
    const double lam = w[k];
    const double d0 = a[0][0] - lam, d1 = a[1][1] - lam, d2 = a[2][2] - lam;
    const Vec3 c01{a[0][1] * a[1][2] - a[0][2] * d1, a[0][2] * a[1][0] - d0 * a[1][2], d0 * d1 - a[0][1] * a[1][0]};
    Vec3 c = c01;
    double len = length3(c01);
    if (!(len > 1e-12)) {
      const Vec3 c02{a[0][1] * d2 - a[0][2] * a[2][1], a[0][2] * a[2][0] - d0 * d2, d0 * a[2][1] - a[0][1] * a[2][0]};
      c = c02;
      len = length3(c02);
      if (!(len > 1e-12)) {
        c = {d1 * d2 - a[1][2] * a[2][1], a[1][2] * a[2][0] - a[1][0] * d2, a[1][0] * a[2][1] - d1 * a[2][0]};
        len = length3(c);
      }
    }
    if (len == 0.0) {
      const double rows[3][3] = {{d0, a[0][1], a[0][2]}, {a[1][0], d1, a[1][2]}, {a[2][0], a[2][1], d2}};
      double earlier[3];
      bool have = false;
      for (int j = k - 1; j >= 0 && !have; --j)
        if (same_bits(w[j], lam)) {
          earlier[0] = v[0][j];
          earlier[1] = v[1][j];
          earlier[2] = v[2][j];
          have = true;
        }
      const Vec3 u = null_vector(rows, have ? earlier : nullptr, k);
      v[0][k] = u.x;
      v[1][k] = u.y;
      v[2][k] = u.z;
      continue;
    }
    v[0][k] = c.x / len;
    v[1][k] = c.y / len;
    v[2][k] = c.z / len;
  }
}

// (w, V) for eig and eigh, after their own shape tests.
Pair eigen_small(const NdArray& x, std::size_t n) {
  M3 a = {};
  load(x, n, n, a);
  double w[3];
  const bool real = n == 2 ? eig2_values(a, w, false) : eig3_values(a, w);
  if (!real) value_error("eig does not support complex eigenvalues");
  M3 v = {};
  if (n == 2)
    eigvec2(a, w, v);
  else
    eigvec3(a, w, v);
  NdArray wa = NdArray::uninit(Shape{n});
  for (std::size_t k = 0; k < n; ++k) wa.first()[k] = w[k];
  return {std::move(wa), store(v, n, n)};
}

// A value rounded below zero becomes +0.0 before its square root.
double clamp_root(double x) { return std::sqrt(x < 0 ? 0.0 : x); }

// ---------------------------------------------------------------------------
// Gram-Schmidt helpers for qr.

// The remainder of e_i against the unit columns q_0 .. q_{k-1}, normalised;
// false when it is zero.
bool basis_remainder(const M3& q, std::size_t n, std::size_t k, std::size_t i, double out[3]) {
  double v[3] = {0.0, 0.0, 0.0};
  v[i] = 1.0;
  for (std::size_t l = 0; l < k; ++l) {
    const double r = q[i][l];  // e_i . q_l
    for (std::size_t j = 0; j < n; ++j) v[j] = v[j] - r * q[j][l];
  }
  double ss = v[0] * v[0] + v[1] * v[1];
  if (n == 3) ss = ss + v[2] * v[2];
  const double len = std::sqrt(ss);
  if (!(len > 0.0)) return false;
  for (std::size_t j = 0; j < n; ++j) out[j] = v[j] / len;
  return true;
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

NdArray pinv(const NdArray& x) {
  if (x.ndim() != 2) value_error("pinv requires a 2D array");
  const std::size_t r = x.shape[0], c = x.shape[1];
  if (r == c && r <= 3) return invert_small(x);
  // (A^T A)^-1 A^T; only c = 2 or 3 can be inverted.
  if (c != 2 && c != 3) value_error("inv only supports 2x2 and 3x3 matrices");
  const double* p = x.first();
  const std::ptrdiff_t rs = x.strides[0], cs = x.strides[1];
  auto at = [&](std::size_t i, std::size_t j) {
    return p[static_cast<std::ptrdiff_t>(i) * rs + static_cast<std::ptrdiff_t>(j) * cs];
  };
  M3 g = {}, h = {};
  for (std::size_t k = 0; k < c; ++k)
    for (std::size_t l = 0; l < c; ++l) {
      double s = 0.0;
      for (std::size_t i = 0; i < r; ++i) s = s + at(i, k) * at(i, l);
      g[k][l] = s;
    }
  invert(g, c, h);
  NdArray out = NdArray::uninit(Shape{c, r});
  double* o = out.first();
  for (std::size_t k = 0; k < c; ++k)
    for (std::size_t l = 0; l < r; ++l) {
      double s = 0.0;
      for (std::size_t j = 0; j < c; ++j) s = s + h[k][j] * at(l, j);
      o[k * r + l] = s;
    }
  return out;
}

Pair eig(const NdArray& x) {
  const std::size_t n = square_size(x, "eig requires a square matrix", "eig only supports 2x2 and 3x3 matrices");
  return eigen_small(x, n);
}

Pair eigh(const NdArray& x) {
  const std::size_t n = square_size(x, "eigh requires a square matrix", "eigh only supports 2x2 and 3x3 matrices");
  return eigen_small(x, n);
}

NdArray eigvals(const NdArray& x) {
  const std::size_t n =
      square_size(x, "eigvals requires a square matrix", "eigvals only supports 2x2 and 3x3 matrices");
  M3 m = {};
  load(x, n, n, m);
  double w[3];
  const bool real = n == 2 ? eig2_values(m, w, true) : eig3_values(m, w);
  if (!real) value_error("eigvals does not support complex eigenvalues");
  NdArray out = NdArray::uninit(Shape{n});
  for (std::size_t k = 0; k < n; ++k) out.first()[k] = w[k];
  return out;
}

NdArray svdvals(const NdArray& x) {
  if (x.ndim() != 2) value_error("svdvals requires a 2D array");
  const std::size_t n = x.shape[0];
  if (x.shape[1] != n || (n != 2 && n != 3)) value_error("svdvals only supports 2x2 and 3x3 matrices");
  M3 m = {};
  load(x, n, n, m);
  NdArray out = NdArray::uninit(Shape{n});
  double* o = out.first();
  if (n == 2) {
    const double g00 = m[1][0] * m[1][0] + m[0][0] * m[0][0];
    const double g11 = m[1][1] * m[1][1] + m[0][1] * m[0][1];
    const double g01 = m[1][1] * m[1][0] + m[0][0] * m[0][1];
    const double tau = g00 + g11;
    const double s = clamp_root(tau * tau + (g00 * g11 - g01 * g01) * (-4.0));
    o[0] = clamp_root((tau + s) * 0.5);
    o[1] = clamp_root((tau - s) * 0.5);
    return out;
  }
  const double g00 = (m[1][0] * m[1][0] + m[0][0] * m[0][0]) + m[2][0] * m[2][0];
  const double g11 = m[2][1] * m[2][1] + (m[0][1] * m[0][1] + m[1][1] * m[1][1]);
  const double g22 = m[2][2] * m[2][2] + (m[1][2] * m[1][2] + m[0][2] * m[0][2]);
  const double g01 = (m[0][1] * m[0][0] + m[1][0] * m[1][1]) + m[2][1] * m[2][0];
  const double g02 = (m[1][2] * m[1][0] + m[0][0] * m[0][2]) + m[2][2] * m[2][0];
  const double g12 = m[2][2] * m[2][1] + (m[0][1] * m[0][2] + m[1][2] * m[1][1]);
  const double t = g22 + (g00 + g11);
  const double c1 = (g22 * g11 + ((g22 * g00 + (g00 * g11 - g01 * g01)) - g02 * g02)) - g12 * g12;
  const double det =
      g02 * (g01 * g12 - g11 * g02) + (g00 * (g22 * g11 - g12 * g12) - g01 * (g22 * g01 - g02 * g12));
  double w[3];
  if (!cubic_roots(t, c1, det, w)) value_error("svdvals does not support complex singular values");
  for (int k = 0; k < 3; ++k) o[k] = clamp_root(w[k]);
  return out;
}

Triple svd(const NdArray& x) {
  if (x.ndim() != 2 || x.shape[0] != 2 || x.shape[1] != 2) value_error("svd only supports 2x2 matrices");
  M3 m = {};
  load(x, 2, 2, m);
  const double g01 = m[1][1] * m[1][0] + m[0][0] * m[0][1];
  const double g00 = m[1][0] * m[1][0] + m[0][0] * m[0][0];
  const double g11 = m[1][1] * m[1][1] + m[0][1] * m[0][1];
  const double tau = g00 + g11;
  const double s = clamp_root(tau * tau + (g00 * g11 - g01 * g01) * (-4.0));
  double l[2] = {(tau + s) * 0.5, (tau - s) * 0.5};
  for (double& v : l)
    if (v < 0) v = 0.0;
  const double sigma[2] = {std::sqrt(l[0]), std::sqrt(l[1])};
  // Right singular vectors v_k = (vx[k], vy[k]).
  double vx[2], vy[2];
  if (std::fabs(g01) > 1e-12) {
    for (int k = 0; k < 2; ++k) {
      const double d = l[k] - g00;
      const double len = std::sqrt(g01 * g01 + d * d);
      vx[k] = g01 / len;
      vy[k] = d / len;
    }
  } else if (g00 < g11) {
    // The larger value belongs to the second axis.
    vx[0] = 0.0, vy[0] = 1.0, vx[1] = 1.0, vy[1] = 0.0;
  } else {
    vx[0] = 1.0, vy[0] = 0.0, vx[1] = 0.0, vy[1] = 1.0;
  }
  // Left singular vectors u_k = A v_k / sigma_k, normalised.
  double ux[2], uy[2];
  for (int k = 0; k < 2; ++k) {
    if (sigma[k] == 0.0) continue;
    const double f = (m[0][0] * vx[k] + m[0][1] * vy[k]) / sigma[k];
    const double g = (m[1][0] * vx[k] + m[1][1] * vy[k]) / sigma[k];
    const double len = std::sqrt(f * f + g * g);
    ux[k] = f / len;
    uy[k] = g / len;
  }
  if (sigma[0] == 0.0 && sigma[1] == 0.0) {
    ux[0] = 1.0, uy[0] = 0.0, ux[1] = 0.0, uy[1] = 1.0;
  } else {
    // A zero singular value: the unit vector perpendicular to the other column.
    for (int k = 0; k < 2; ++k)
      if (sigma[k] == 0.0) {
        ux[k] = -uy[1 - k];
        uy[k] = ux[1 - k];
      }
  }
  M3 u = {{ux[0], ux[1], 0.0}, {uy[0], uy[1], 0.0}, {0.0, 0.0, 0.0}};
  M3 sm = {{sigma[0], 0.0, 0.0}, {0.0, sigma[1], 0.0}, {0.0, 0.0, 0.0}};
  M3 vt = {{vx[0], vy[0], 0.0}, {vx[1], vy[1], 0.0}, {0.0, 0.0, 0.0}};
  return {store(u, 2, 2), store(sm, 2, 2), store(vt, 2, 2)};
}

Pair qr(const NdArray& x) {
  if (x.ndim() != 2) value_error("qr requires a 2D array");
  const std::size_t n = x.shape[0];
  if (x.shape[1] != n || (n != 2 && n != 3)) value_error("qr only supports 2x2 and 3x3 matrices");
  M3 m = {}, q = {}, r = {};
  load(x, n, n, m);
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = 0; j < n; ++j) r[i][j] = 0.0;
  for (std::size_t k = 0; k < n; ++k) {
    double v[3] = {m[0][k], m[1][k], n == 3 ? m[2][k] : 0.0};
    for (std::size_t l = 0; l < k; ++l) {
      // dot product with the unreduced column k
      double d = m[0][k] * q[0][l] + m[1][k] * q[1][l];
      if (n == 3) d = d + m[2][k] * q[2][l];
      r[l][k] = d;
      for (std::size_t j = 0; j < n; ++j) v[j] = v[j] - d * q[j][l];
    }
    double ss = v[0] * v[0] + v[1] * v[1];
    if (n == 3) ss = ss + v[2] * v[2];
    const double rkk = std::sqrt(ss);
    r[k][k] = rkk;
    if (rkk == 0.0) {
      // A dependent column: the first basis vector with a non-zero
      // remainder against the earlier columns.
      double e[3] = {0.0, 0.0, 0.0};
      e[k] = 1.0;
      for (std::size_t i = 0; i < n; ++i)
        if (basis_remainder(q, n, k, i, e)) break;
      for (std::size_t j = 0; j < n; ++j) q[j][k] = e[j];
      continue;
    }
    for (std::size_t j = 0; j < n; ++j) q[j][k] = v[j] / rkk;
  }
  return {store(q, n, n), store(r, n, n)};
}

NdArray cholesky(const NdArray& x) {
  const std::size_t n =
      square_size(x, "cholesky requires a square matrix", "cholesky only supports 2x2 and 3x3 matrices");
  M3 m = {};
  load(x, n, n, m);
  M3 l = {{0.0, 0.0, 0.0}, {0.0, 0.0, 0.0}, {0.0, 0.0, 0.0}};
  l[0][0] = std::sqrt(m[0][0]);
  l[1][0] = m[1][0] / l[0][0];
  l[1][1] = std::sqrt(m[1][1] - l[1][0] * l[1][0]);
  if (n == 3) {
    l[2][0] = m[2][0] / l[0][0];
    l[2][1] = (m[2][1] - l[1][0] * l[2][0]) / l[1][1];
    l[2][2] = std::sqrt((m[2][2] - l[2][0] * l[2][0]) - l[2][1] * l[2][1]);
  }
  return store(l, n, n);
}

}  // namespace trevask::linalg
