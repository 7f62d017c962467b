// Factorisations of small matrices: pinv, svdvals, svd, qr and cholesky.
#include <cmath>

#include "linalg/small.hpp"

namespace trevask::linalg {
namespace {

// A value rounded below zero becomes +0.0 before its square root.
double clamp_root(double x) { return std::sqrt(x < 0 ? 0.0 : x); }

// ---------------------------------------------------------------------------
// Gram-Schmidt helpers for qr.

// The remainder of e_i against the unit columns q_0 .. q_{k-1}, normalised;
// false when it is zero.
bool basis_remainder(const M3& q, std::size_t n, std::size_t k, std::size_t i, double out[3]) {
  // The columns q_l are unit vectors, so q[i][l] is e_i · q_l. For example, with n = 2, k = 1 and
  // q_0 = (1, 0), i = 0 leaves (0, 0), while i = 1 gives (0, 1).
  double v[3] = {0.0, 0.0, 0.0};
  v[i] = 1.0;
  for (std::size_t l = 0; l < k; ++l) {
    const double r = q[i][l];  // e_i . q_l
    for (std::size_t j = 0; j < n; ++j) v[j] = v[j] - r * q[j][l];
  }
  double ss = v[0] * v[0] + v[1] * v[1];
  if (n == 3) ss = ss + v[2] * v[2];
  const double len = std::sqrt(ss);
  // The negated test also rejects a NaN length.
  if (!(len > 0.0)) return false;
  for (std::size_t j = 0; j < n; ++j) out[j] = v[j] / len;
  return true;
}

}  // namespace

// Square matrices up to 3x3 go to `invert_small`. Other shapes use the normal equations: g = AᵀA
// (c×c), h = g⁻¹, and the result h·Aᵀ has shape c×r. For example, a 4x2 input gives a 2x2 g and a
// 2x4 result.
NdArray pinv(const NdArray& x) {
  if (x.ndim() != 2) value_error("pinv requires a 2D array");
  const std::size_t r = x.shape[0], c = x.shape[1];
  if (r == c && r <= 3) return invert_small(x);
  // (A^T A)^-1 A^T; only c = 2 or 3 can be inverted.
  if (c != 2 && c != 3) value_error("inv only supports 2x2 and 3x3 matrices");
  const double* p = x.first();
  const std::ptrdiff_t rs = x.strides[0], cs = x.strides[1];
  // Elements are read through both strides, so any layout or view works without a copy.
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

// The singular values are the square roots of the eigenvalues of G = AᵀA. For 2x2, these
// eigenvalues are (τ ± √(τ² − 4·det G))/2. For diag(3, 4): g00 = 9, g11 = 16, g01 = 0, τ = 25, s =
// √(625 − 576) = 7, giving 4 and then 3.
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
  // For 3x3, G's trace, the sum of its principal 2x2 minors and its determinant feed
  // `cubic_roots`, which returns the roots in descending order. `clamp_root` then keeps a slightly
  // negative root from becoming NaN.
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
  // (g01, l − g00) satisfies G's first row: g00·g01 + g01·(l − g00) = l·g01. When g01 is near
  // zero, G is diagonal, and the axes are ordered so that the larger value comes first.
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
    // A zero σ would divide by zero, so its column is filled after the loop.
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
        // This rotates the other left vector by 90°, (x, y) → (−y, x), so U stays orthonormal.
        ux[k] = -uy[1 - k];
        uy[k] = ux[1 - k];
      }
  }
  M3 u = {{ux[0], ux[1], 0.0}, {uy[0], uy[1], 0.0}, {0.0, 0.0, 0.0}};
  M3 sm = {{sigma[0], 0.0, 0.0}, {0.0, sigma[1], 0.0}, {0.0, 0.0, 0.0}};
  // The rows of Vᵀ are the right singular vectors v_k.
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
  // This is classical Gram–Schmidt. Each r[l][k] is the dot product of the unreduced column k with
  // q_l, and the result is upper triangular.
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
    // Starting from e_k, the first e_i with a nonzero remainder replaces it. For a zero 2x2
    // matrix, k = 0 takes (1, 0). At k = 1, i = 0 leaves nothing, so i = 1 gives (0, 1).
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

// Only the lower triangle is read, and no pivot is checked: a negative pivot gives NaN through
// sqrt. For [[4, 2], [2, 5]]: l00 = 2, l10 = 1, l11 = √(5 − 1) = 2.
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
