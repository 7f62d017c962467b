// Eigenvalues and eigenvectors of 2x2 and 3x3 matrices: eig, eigh and
// eigvals.
#include <cmath>
#include <cstring>

#include "linalg/small.hpp"

namespace trevask::linalg {
namespace {

bool same_bits(double x, double y) { return std::memcmp(&x, &y, sizeof x) == 0; }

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

}  // namespace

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

namespace {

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

}  // namespace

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

}  // namespace trevask::linalg
