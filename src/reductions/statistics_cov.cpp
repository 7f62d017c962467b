// Covariance and correlation matrices: cov and corrcoef_zq.
//
// The data are split into k variables of n_obs observations, centred once
// into an observation-major buffer (row t holds observation t of every
// variable), and entry (r, c) is f * sum_t cr[t] * cc[t] with the sum taken
// in observation order from 0.0. Entries with r <= c are computed, several
// c at a time, and mirrored: the products commute, so the matrix is
// symmetric to the bit. No BLAS: its summation order is not ours.
//
// Everything runs on the calling thread with the interpreter lock held.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "core/python.hpp"
#include "reductions/common.hpp"

namespace trevask {

namespace {

const double* row_major_view(const NdArray& a, Buffer& hold) {
  if (a.is_row_major()) return a.first();
  const std::size_t n = a.size();
  hold = Buffer::uninit(n);
  gather_row_major(a.first(), a.shape, a.strides, hold.data());
  return hold.data();
}

// Observations per block of the product pass: a block of the centred
// buffer is reused from cache by every row r.
constexpr std::size_t kObsBlock = 64;

NdArray covariance_matrix(const NdArray& a, bool rowvar) {
  const std::size_t nd = a.ndim();
  if (nd == 0) value_error("Array must have at least one axis");
  std::size_t k, nobs;
  std::size_t var_step, obs_step;  // element (j, t) lies at j * var_step + t * obs_step
  if (nd == 1) {
    k = 1;
    nobs = a.shape[0];
    var_step = 0;
    obs_step = 1;
  } else {
    const std::size_t d0 = a.shape[0], d1 = a.shape[1];
    if (nd >= 3 && a.size() < d0 * d1)  // d0 * d1 fits: the shape was checked
      value_error("Array has fewer elements than its first two axes require");
    if (rowvar) {
      k = d0;
      nobs = d1;
      var_step = d1;
      obs_step = 1;
    } else {
      k = d1;
      nobs = d0;
      var_step = 1;
      obs_step = d1;
    }
  }
  if (k == 0) return NdArray::zeros(Shape{0, 0});

  std::size_t cells;
  if (__builtin_mul_overflow(k, k, &cells)) throw std::bad_alloc();
  Buffer hold;
  const double* x = row_major_view(a, hold);

  // Means: each a sum in observation order, then one division.
  Buffer mean = Buffer::uninit(k);
  const double dn = static_cast<double>(nobs);
  if (obs_step == 1) {
    for (std::size_t j = 0; j < k; ++j) {
      const double* v = x + j * var_step;
      double s = 0.0;
      for (std::size_t t = 0; t < nobs; ++t) s += v[t];
      mean[j] = s / dn;
    }
  } else {
    double* __restrict m = mean.data();
    std::fill(m, m + k, 0.0);
    for (std::size_t t = 0; t < nobs; ++t) {
      const double* __restrict row = x + t * obs_step;
      for (std::size_t j = 0; j < k; ++j) m[j] += row[j];
    }
    for (std::size_t j = 0; j < k; ++j) m[j] = m[j] / dn;
  }

  // Centred values, observation-major: cen[t * k + j].
  std::size_t ncen;
  if (__builtin_mul_overflow(k, nobs, &ncen)) throw std::bad_alloc();
  Buffer cen = Buffer::uninit(ncen);
  {
    double* __restrict dst = cen.data();
    const double* __restrict m = mean.data();
    if (obs_step == 1 && k > 1) {
      // variables are rows of x: transpose in tiles
      constexpr std::size_t T = 32;
      for (std::size_t j0 = 0; j0 < k; j0 += T) {
        const std::size_t j1 = std::min(k, j0 + T);
        for (std::size_t t0 = 0; t0 < nobs; t0 += T) {
          const std::size_t t1 = std::min(nobs, t0 + T);
          for (std::size_t j = j0; j < j1; ++j) {
            const double* v = x + j * var_step;
            const double mj = m[j];
            for (std::size_t t = t0; t < t1; ++t) dst[t * k + j] = v[t] - mj;
          }
        }
      }
    } else {
      for (std::size_t t = 0; t < nobs; ++t) {
        const double* __restrict row = x + t * obs_step;
        for (std::size_t j = 0; j < k; ++j) dst[t * k + j] = row[j] - m[j];
      }
    }
  }

  // Sums of products for r <= c, observation blocks in order.
  Buffer sums = Buffer::uninit(cells);
  double* acc = sums.data();
  for (std::size_t r = 0; r < k; ++r) std::fill(acc + r * k + r, acc + (r + 1) * k, 0.0);
  for (std::size_t t0 = 0; t0 < nobs; t0 += kObsBlock) {
    const std::size_t t1 = std::min(nobs, t0 + kObsBlock);
    for (std::size_t r = 0; r < k; ++r) {
      double* __restrict ar = acc + r * k;
      for (std::size_t t = t0; t < t1; ++t) {
        const double* __restrict ct = cen.data() + t * k;
        const double cr = ct[r];
        for (std::size_t c = r; c < k; ++c) {
          const double prod = cr * ct[c];
          ar[c] += prod;
        }
      }
    }
  }
  const double f = 1.0 / (dn - 1.0);
  for (std::size_t r = 0; r < k; ++r) {
    for (std::size_t c = r; c < k; ++c) {
      const double v = f * acc[r * k + c];
      acc[r * k + c] = v;
      acc[c * k + r] = v;
    }
  }
  return NdArray::from_shape_vec(Shape{k, k}, std::move(sums));
}

NdArray correlation_matrix(const NdArray& a) {
  NdArray cm = covariance_matrix(a, true);
  const std::size_t k = cm.shape[0];
  double* c = cm.first();
  Buffer d = Buffer::uninit(k);
  for (std::size_t i = 0; i < k; ++i) d[i] = std::sqrt(c[i * k + i]);
  for (std::size_t r = 0; r < k; ++r) {
    for (std::size_t j = 0; j < k; ++j) {
      const double p = d[r] * d[j];
      c[r * k + j] = p == 0.0 ? 0.0 : c[r * k + j] / p;
    }
  }
  return cm;
}

}  // namespace

PyObject* fn_cov(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Params P{"cov", {"a", "rowvar"}, 1};
  return boundary([&] {
    Args a(P, args, nargs, kwnames);
    const NdArray& x = a.array(0);
    const bool rowvar = a.given(1) ? a.boolean(1) : true;
    return wrap(covariance_matrix(x, rowvar));
  });
}

PyObject* fn_corrcoef_zq(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Params P{"corrcoef_zq", {"a"}, 1};
  return boundary([&] {
    Args a(P, args, nargs, kwnames);
    return wrap(correlation_matrix(a.array(0)));
  });
}

}  // namespace trevask
