// Covariance and correlation matrices: cov and corrcoef_zq.
//
// The data are split into k variables of n_obs observations, centred once
// into an observation-major buffer (row t holds observation t of every
// variable), and entry (r, c) is f * sum_t cr[t] * cc[t] with the sum taken
// in observation order from 0.0 (the ascending sums of core/lanes.hpp, as
// are the means). Entries with r <= c are computed, several c at a time, and
// mirrored, so the matrix is symmetric to the bit. No BLAS: its summation
// order is not ours.
//
// Everything runs on the calling thread with the interpreter lock held; the
// products, k^2 / 2 per observation, report to the call's Interrupt.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "core/interrupt.hpp"
#include "core/lanes.hpp"
#include "core/numeric.hpp"
#include "core/ordered.hpp"
#include "core/strided.hpp"
#include "linalg/kernels.hpp"
#include "statistics/statistics.hpp"

namespace trevask::statistics {

namespace {

// Storage for n elements whose count comes from a shape rather than from
// data (variables without observations may ask for a huge matrix): a count
// no allocator can give is a MemoryError.
Buffer result_storage(std::size_t n, bool zero = false) {
  if (n > (SIZE_MAX / 4) / sizeof(double)) throw std::bad_alloc();
  return zero ? Buffer::zeroed(n) : Buffer::uninit(n);
}

// Observations per block of the product pass: a block of the centred
// buffer is reused from cache by every row r.
constexpr std::size_t kObsBlock = 512;

// The sums of products cr[t] * cc[t] for r <= c over cen[t * k + j], summed
// in observation order from 0.0 into acc (k x k, upper triangle), one row r
// at a time: the lines c = r .. k - 1, cr the weight written first.
void product_sums_rows(const double* cen, std::size_t k, std::size_t nobs, double* acc, Interrupt& interrupt) {
  for (std::size_t r = 0; r < k; ++r) std::fill(acc + r * k + r, acc + (r + 1) * k, 0.0);
  const std::ptrdiff_t ks = static_cast<std::ptrdiff_t>(k);
  for (std::size_t t0 = 0; t0 < nobs; t0 += kObsBlock) {
    interrupt.step(kObsBlock * k * (k + 1) / 2);
    const std::size_t tn = std::min(nobs - t0, kObsBlock);
    for (std::size_t r = 0; r < k; ++r) {
      const double* first = cen + t0 * k + r;
      ascending_sums(SumLines{first, tn, 1, ks, Term::WeightTimes, first, ks}, 0, k - r, 0.0, acc + r * k + r, true);
    }
  }
}

// Tiles pay off from this many variables on.
constexpr std::size_t kTiledFrom = 8;

NdArray covariance_matrix(const NdArray& a, bool rowvar, Interrupt& interrupt) {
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

  Buffer sums = result_storage(alloc_mul(k, k));  // the result first: nothing is touched if it cannot be had
  Buffer hold;
  const double* x = strided::row_major_read(a, hold);

  // Means: each a sum in observation order from 0.0, then one division.
  Buffer mean = result_storage(k);
  double* __restrict m = mean.data();
  const double dn = static_cast<double>(nobs);
  const SumLines variables{x, nobs, static_cast<std::ptrdiff_t>(var_step), static_cast<std::ptrdiff_t>(obs_step)};
  ascending_sums(variables, 0, k, 0.0, m);
  for (std::size_t j = 0; j < k; ++j) m[j] = m[j] / dn;

  // Centred observations t0 .. t0 + tn - 1 into blk, row t holding
  // observation t0 + t of every variable, padded with zeros to width w.
  auto centre = [&](double* __restrict blk, std::size_t w, std::size_t t0, std::size_t tn) {
    if (obs_step == 1 && k > 1) {
      constexpr std::size_t J = 8;  // variables per pass: one cache line of blk per observation
      for (std::size_t j0 = 0; j0 < k; j0 += J) {
        const std::size_t j1 = std::min(k, j0 + J);
        for (std::size_t t = 0; t < tn; ++t)
          for (std::size_t j = j0; j < j1; ++j) blk[t * w + j] = x[j * var_step + t0 + t] - m[j];
      }
    } else {
      for (std::size_t t = 0; t < tn; ++t) {
        const double* __restrict row = x + (t0 + t) * obs_step;
        for (std::size_t j = 0; j < k; ++j) blk[t * w + j] = row[j] - m[j];
      }
    }
    if (w > k)
      for (std::size_t t = 0; t < tn; ++t) std::fill(blk + t * w + k, blk + (t + 1) * w, 0.0);
  };

  // Sums of products for r <= c, then f * sum, mirrored.
  double* acc = sums.data();
  const double f = 1.0 / (dn - 1.0);
  if (k >= kTiledFrom) {
    // Register tiles (linalg::gram_update) over blocks of centred
    // observations whose rows are padded with zeros to kp: every entry is
    // still its own sum in observation order, so the tiles change the speed,
    // not the bits. Entries below the diagonal are later overwritten by
    // their mirror images.
    const std::size_t width = linalg::gram_width();
    const std::size_t kp = (k + width - 1) / width * width;
    Buffer wide = result_storage(alloc_mul(kp, kp), true);
    const std::size_t tb = std::max<std::size_t>(16, 32768 / kp);
    Buffer blk = Buffer::uninit(std::min(tb, nobs) * kp);
    Meter meter(interrupt);  // a block of many variables is long: the tiles report by bands of rows
    for (std::size_t t0 = 0; t0 < nobs; t0 += tb) {
      const std::size_t tn = std::min(tb, nobs - t0);
      centre(blk.data(), kp, t0, tn);
      linalg::gram_update(blk.data(), kp, tn, wide.data(), meter);
    }
    for (std::size_t r = 0; r < k; ++r)
      for (std::size_t c = r; c < k; ++c) {
        const double v = f * wide[r * kp + c];
        acc[r * k + c] = v;
        acc[c * k + r] = v;
      }
  } else {
    Buffer cen = Buffer::uninit(k * nobs);  // k < 8: no overflow beyond the input's own size
    centre(cen.data(), k, 0, nobs);
    product_sums_rows(cen.data(), k, nobs, acc, interrupt);
    for (std::size_t r = 0; r < k; ++r)
      for (std::size_t c = r; c < k; ++c) {
        const double v = f * acc[r * k + c];
        acc[r * k + c] = v;
        acc[c * k + r] = v;
      }
  }
  return NdArray::from_shape_vec(Shape{k, k}, std::move(sums));
}

NdArray correlation_matrix(const NdArray& a, Interrupt& interrupt) {
  NdArray cm = covariance_matrix(a, true, interrupt);
  const std::size_t k = cm.shape[0];
  double* c = cm.first();
  Buffer d = Buffer::uninit(k);
  for (std::size_t i = 0; i < k; ++i) d[i] = std::sqrt(c[i * k + i]);
  for (std::size_t r = 0; r < k; ++r) {
    for (std::size_t j = 0; j < k; ++j) {
      const double p = acc_mul<cpu::Level::baseline>(d[r], d[j]);
      c[r * k + j] = p == 0.0 ? 0.0 : c[r * k + j] / p;
    }
  }
  return cm;
}

}  // namespace

NdArray cov(const NdArray& a, bool rowvar, Interrupt& interrupt) { return covariance_matrix(a, rowvar, interrupt); }

NdArray corrcoef(const NdArray& a, Interrupt& interrupt) { return correlation_matrix(a, interrupt); }

}  // namespace trevask::statistics
