// Distribution samplers over a ChaCha12 generator: standard normal and
// standard exponential (ziggurat, 256 layers), gamma (Marsaglia-Tsang), beta
// (Cheng's BB and BC). Each takes as many 64-bit draws as it needs.
//
// No interpreter, no allocation: usable on worker threads.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "core/assertions.hpp"
#include "core/interrupt.hpp"
#include "core/numeric.hpp"
#include "random/chacha.hpp"

namespace trevask::random {

// A ziggurat of 256 layers for a decreasing density f on [0, inf):
// x[0] = V / f(R) (the base layer's width with the tail folded in),
// x[1] = R, ..., x[256] = 0; y[i] = f(x[i]). Layer i >= 1 is the rectangle
// [0, x[i]] x [y[i], y[i + 1]]; every layer has the same area V.
// For the fast path, w[i] = x[i] scaled to the integer uniform it is
// multiplied by (2^-52 for the signed normal draw, 2^-53 for the exponential).
struct Ziggurat {
  double x[257];
  double y[257];
  double w[256];
};

// Built when the module is loaded.
extern const Ziggurat& kZigNormal;       // f(x) = exp(-x^2 / 2)
extern const Ziggurat& kZigExponential;  // f(x) = exp(-x)

inline constexpr double kZigNormalR = 3.6541528853610088;
inline constexpr double kZigExponentialR = 7.69711747013104972;

// The ziggurat fast path of one 64-bit draw: layer i from the low 8 bits,
// u = j * 2^-52 uniform on [-1, 1) from the high 53 bits, x = u * x[i],
// accepted when |x| < x[i + 1].
inline bool normal_fast(std::uint64_t bits, double* x) noexcept {
  const Ziggurat& z = kZigNormal;
  const unsigned i = static_cast<unsigned>(bits & 0xff);
  const std::int64_t j = static_cast<std::int64_t>(bits) >> 11;
  *x = static_cast<double>(j) * z.w[i];
  return std::fabs(*x) < z.x[i + 1];
}

// The rest of one standard normal draw whose first 64-bit draw `bits`
// failed the fast path: the tail or the wedge test, then new draws.
template <class G>
double normal_slow(G& g, std::uint64_t bits) noexcept {
  const Ziggurat& z = kZigNormal;
  for (;;) {
    const unsigned i = static_cast<unsigned>(bits & 0xff);
    const std::int64_t j = static_cast<std::int64_t>(bits) >> 11;
    const double x = static_cast<double>(j) * z.w[i];
    if (i == 0) {
      // The tail beyond R (Marsaglia): x = -ln(U1) / R, y = -ln(U2) until 2y > x^2.
      for (;;) {
        const double t = -std::log(unit_float_open(g.draw_u64())) / kZigNormalR;
        const double e = -std::log(unit_float_open(g.draw_u64()));
        if (e + e > t * t) return j < 0 ? -(kZigNormalR + t) : kZigNormalR + t;
      }
    }
    const double y = z.y[i] + unit_float_53(g.draw_u64()) * (z.y[i + 1] - z.y[i]);
    if (y < std::exp(-0.5 * x * x)) return x;
    double fast;
    bits = g.draw_u64();
    if (normal_fast(bits, &fast)) return fast;
  }
}

// One draw of a ziggurat sampler: the fast path on one 64-bit draw, else
// the slow path from that draw.
template <auto Fast, auto Slow, class G>
double ziggurat_draw(G& g) noexcept {
  const std::uint64_t bits = g.draw_u64();
  double x;
  if (Fast(bits, &x)) [[likely]]
    return x;
  return Slow(g, bits);
}

template <class G>
double standard_normal(G& g) noexcept {
  return ziggurat_draw<normal_fast, normal_slow<G>>(g);
}

// The same for the standard exponential (u = (bits >> 11) * 2^-53 in [0, 1)).
inline bool exponential_fast(std::uint64_t bits, double* x) noexcept {
  const Ziggurat& z = kZigExponential;
  const unsigned i = static_cast<unsigned>(bits & 0xff);
  *x = static_cast<double>(bits >> 11) * z.w[i];
  return *x < z.x[i + 1];
}

template <class G>
double exponential_slow(G& g, std::uint64_t bits) noexcept {
  const Ziggurat& z = kZigExponential;
  double shift = 0.0;
  for (;;) {
    const unsigned i = static_cast<unsigned>(bits & 0xff);
    const double x = static_cast<double>(bits >> 11) * z.w[i];
    if (i == 0) {
      // Beyond R the density is again exponential: start over shifted by R.
      shift += kZigExponentialR;
    } else {
      const double y = z.y[i] + unit_float_53(g.draw_u64()) * (z.y[i + 1] - z.y[i]);
      if (y < std::exp(-x)) return shift + x;
    }
    double fast;
    bits = g.draw_u64();
    if (exponential_fast(bits, &fast)) return shift + fast;
  }
}

template <class G>
double standard_exponential(G& g) noexcept {
  return ziggurat_draw<exponential_fast, exponential_slow<G>>(g);
}

// Fills out[0, m) with f(x) of successive draws of a ziggurat sampler: the
// same draws as m calls of the sampler, with the fast path run over buffered
// words. `fast` tries one word, `slow` finishes a rejected word, `full` draws
// one value from scratch.
template <class G, class F, class Fast, class Slow, class Full>
void fill_ziggurat(G& g, double* out, std::size_t m, F&& f, Fast fast, Slow slow_path, Full full) noexcept {
  std::size_t k = 0;
  while (k < m) {
    bool slow = false;
    std::uint64_t pending = 0;
    g.run_u64([&](std::uint64_t bits) {
      double x;
      if (!fast(bits, &x)) {
        slow = true;
        pending = bits;
        return false;
      }
      out[k++] = f(x);
      return k < m;
    });
    if (slow)
      out[k++] = f(slow_path(g, pending));
    else if (k < m)
      out[k++] = f(full(g));  // too few words buffered for a run
  }
}

template <class G, class F>
void fill_standard_normal(G& g, double* out, std::size_t m, F&& f) noexcept {
  fill_ziggurat(g, out, m, f, [](std::uint64_t b, double* x) { return normal_fast(b, x); },
                [](G& r, std::uint64_t b) { return normal_slow(r, b); },
                [](G& r) { return standard_normal(r); });
}

template <class G, class F>
void fill_standard_exponential(G& g, double* out, std::size_t m, F&& f) noexcept {
  fill_ziggurat(g, out, m, f, [](std::uint64_t b, double* x) { return exponential_fast(b, x); },
                [](G& r, std::uint64_t b) { return exponential_slow(r, b); },
                [](G& r) { return standard_exponential(r); });
}

// Gamma(shape, scale), shape > 0 and scale > 0 (checked by the callers).
// Shape 1: an exponential draw times scale; shape > 1: Marsaglia-Tsang;
// shape < 1: a shape + 1 draw times u^(1 / shape).
class GammaDist {
 public:
  GammaDist(double shape, double scale) noexcept : scale_(scale) {
    TV_ASSERT(shape > 0.0 && scale > 0.0);
    if (shape == 1.0) {
      kind_ = Kind::One;
      return;
    }
    double large_shape = shape;
    if (shape < 1.0) {
      kind_ = Kind::Small;
      inv_shape_ = 1.0 / shape;
      large_shape = shape + 1.0;
    } else {
      kind_ = Kind::Large;
    }
    d_ = large_shape - 1.0 / 3.0;
    c_ = 1.0 / std::sqrt(9.0 * d_);
  }

  template <class G>
  double sample(G& g) const noexcept {
    switch (kind_) {
      case Kind::One:
        return standard_exponential(g) * scale_;
      case Kind::Large:
        return large(g);
      case Kind::Small:
        break;
    }
    const double v = large(g);
    const double u = unit_float_open(g.draw_u64());
    return v * std::pow(u, inv_shape_);
  }

 private:
  enum class Kind : std::uint8_t { One, Small, Large };

  template <class G>
  double large(G& g) const noexcept {
    for (;;) {
      const double x = standard_normal(g);
      const double t = 1.0 + c_ * x;
      if (t <= 0.0) continue;
      const double v = t * t * t;
      const double u = unit_float_open(g.draw_u64());
      const double x2 = x * x;
      if (u < 1.0 - 0.0331 * x2 * x2) return d_ * v * scale_;
      if (std::log(u) < 0.5 * x2 + d_ * (1.0 - v + std::log(v))) return d_ * v * scale_;
    }
  }

  Kind kind_ = Kind::One;
  double scale_;
  double inv_shape_ = 0.0;
  double d_ = 0.0, c_ = 0.0;
};

// Beta(a, b), a > 0 and b > 0 (checked by the callers). R. C. H. Cheng
// (1978): algorithm BB when both parameters exceed 1, BC otherwise.
class BetaDist {
 public:
  BetaDist(double a0, double b0) noexcept {
    TV_ASSERT(a0 > 0.0 && b0 > 0.0);
    if (std::fmin(a0, b0) > 1.0) {
      bb_ = true;
      a_ = std::fmin(a0, b0);
      b_ = std::fmax(a0, b0);
      alpha_ = a_ + b_;
      const double ab2 = 2.0 * a_ * b_;
      if (std::isfinite(ab2)) {
        beta_ = std::sqrt((alpha_ - 2.0) / (ab2 - alpha_));
      } else {
        // The same quotient divided through by a b, for parameters whose
        // product overflows.
        beta_ = std::sqrt((1.0 / a_ + 1.0 / b_ - 2.0 / a_ / b_) / (2.0 - 1.0 / a_ - 1.0 / b_));
      }
      gamma_ = a_ + 1.0 / beta_;
    } else {
      bb_ = false;
      a_ = std::fmax(a0, b0);
      b_ = std::fmin(a0, b0);
      alpha_ = a_ + b_;
      beta_ = 1.0 / b_;
      const double delta = 1.0 + a_ - b_;
      k1_ = delta * (0.0138889 + 0.0416667 * b_) / (a_ * beta_ - 0.777778);
      k2_ = 0.25 + (0.5 + 0.25 / delta) * b_;
    }
    a_first_ = a_ == a0;
  }

  template <class G>
  double sample(G& g) const noexcept {
    return bb_ ? sample_bb(g) : sample_bc(g);
  }

 private:
  // W / (b + W) when a was the first parameter, else b / (b + W); an
  // overflowing W is the limit 1 (or 0), an overflowing sum is divided
  // through by W.
  double deliver(double w) const noexcept {
    if (std::isinf(w)) return a_first_ ? 1.0 : 0.0;
    const double sum = b_ + w;
    if (std::isinf(sum)) {
      const double t = 1.0 + b_ / w;
      return a_first_ ? 1.0 / t : (b_ / w) / t;
    }
    return a_first_ ? w / sum : b_ / sum;
  }

  template <class G>
  double sample_bb(G& g) const noexcept {
    constexpr double kLn4 = 1.3862943611198906;
    for (;;) {
      const double u1 = unit_float_open(g.draw_u64());
      const double u2 = unit_float_open(g.draw_u64());
      const double v = beta_ * std::log(u1 / (1.0 - u1));
      const double w = a_ * std::exp(v);
      const double z = u1 * u1 * u2;
      const double r = gamma_ * v - kLn4;
      const double s = a_ + r - w;
      if (s + 2.609438 >= 5.0 * z) return deliver(w);
      const double t = std::log(z);
      if (s > t) return deliver(w);
      // Rejected only when the bound holds (an unevaluable bound accepts).
      if (!(r + alpha_ * std::log(alpha_ / (b_ + w)) < t)) return deliver(w);
    }
  }

  template <class G>
  double sample_bc(G& g) const noexcept {
    constexpr double kLn4 = 1.3862943611198906;
    for (;;) {
      const double u1 = unit_float_open(g.draw_u64());
      const double u2 = unit_float_open(g.draw_u64());
      double z;
      if (u1 < 0.5) {
        const double y = u1 * u2;
        z = u1 * y;
        if (0.25 * u2 + z - y >= k1_) continue;
      } else {
        z = u1 * u1 * u2;
        if (z <= 0.25) {
          const double v = beta_ * std::log(u1 / (1.0 - u1));
          return deliver(a_ * std::exp(v));
        }
        if (z >= k2_) continue;
      }
      const double v = beta_ * std::log(u1 / (1.0 - u1));
      const double w = a_ * std::exp(v);
      if (std::isinf(w)) return deliver(w);
      if (!(alpha_ * (std::log(alpha_ / (b_ + w)) + v) - kLn4 < std::log(z))) return deliver(w);
    }
  }

  bool bb_;
  bool a_first_;
  double a_, b_, alpha_, beta_;
  double gamma_ = 0.0;
  double k1_ = 0.0, k2_ = 0.0;
};

// ---------------------------------------------------------------------------
// Counts.

// Poisson by multiplication (lam below 12): L = exp(-lam); p = u; k = 0;
// while p > L: p = p * u', k += 1; every u a fresh unit_float_53.
// `limit` is exp(-lam).
template <class G>
double poisson_multiplication(G& g, double limit) noexcept {
  double p = unit_float_53(g.draw_u64());
  double k = 0.0;
  while (p > limit) {
    p = p * unit_float_53(g.draw_u64());
    k += 1.0;
  }
  return k;
}

// Poisson for lam >= 12: transformed rejection with squeeze (PTRS, W. Hoermann
// 1993).
class PoissonPtrs {
 public:
  explicit PoissonPtrs(double lam) noexcept : lam_(lam) {
    const double slam = std::sqrt(lam);
    log_lam_ = std::log(lam);
    b_ = 0.931 + 2.53 * slam;
    a_ = -0.059 + 0.02483 * b_;
    log_inv_alpha_ = std::log(1.1239 + 1.1328 / (b_ - 3.4));
    vr_ = 0.9277 - 3.6224 / (b_ - 2.0);
  }

  template <class G>
  double sample(G& g) const noexcept {
    for (;;) {
      const double u = unit_float_53(g.draw_u64()) - 0.5;
      const double v = unit_float_53(g.draw_u64());
      const double us = 0.5 - std::fabs(u);
      const double k = std::floor((2.0 * a_ / us + b_) * u + lam_ + 0.43);
      if (us >= 0.07 && v <= vr_) return k;
      if (k < 0.0 || (us < 0.013 && v > us)) continue;
      int sign;
      const double lg = lgamma_r(k + 1.0, &sign);
      if (std::log(v) + log_inv_alpha_ - std::log(a_ / (us * us) + b_) <= -lam_ + k * log_lam_ - lg) return k;
    }
  }

 private:
  double lam_, log_lam_, a_, b_, log_inv_alpha_, vr_;
};

// Binomial(n, p) for 0 <= p <= 1 (checked by the callers). p = 0 and p = 1
// draw nothing. With q = min(p, 1 - p): n * q < 10 uses inversion (BINV; a
// Poisson(n * q) multiplication draw, capped at n, when 1 - q rounds to 1),
// otherwise BTPE (V. Kachitvichyanukul and B. W. Schmeiser 1988); the count
// drawn for q is reported as n - count when p > 0.5.
class BinomialDist {
 public:
  BinomialDist(std::uint64_t n, double p) noexcept : n_(n), p_(p) {
    TV_ASSERT(p >= 0.0 && p <= 1.0);
    if (p == 0.0 || p == 1.0) {
      kind_ = Kind::Fixed;
      return;
    }
    q_ = std::fmin(p, 1.0 - p);
    flip_ = p > 0.5;
    nd_ = static_cast<double>(n);
    const double mean = nd_ * q_;
    if (mean < 10.0) {
      if (1.0 - q_ == 1.0) {
        kind_ = Kind::Poisson;
        poisson_limit_ = std::exp(-mean);
        return;
      }
      kind_ = Kind::Inversion;
      const double c = 1.0 - q_;
      r_ = q_ / c;
      g_ = r_ * (nd_ + 1.0);
      qn_ = std::pow(c, nd_);
      bound_ = nd_ < 110.0 ? nd_ : 110.0;
      return;
    }
    kind_ = Kind::Btpe;
    const double r = q_, q = 1.0 - q_;
    const double fm = nd_ * r + r;
    m_ = std::floor(fm);
    npq_ = nd_ * r * q;
    p1_ = std::floor(2.195 * std::sqrt(npq_) - 4.6 * q) + 0.5;
    xm_ = m_ + 0.5;
    xl_ = xm_ - p1_;
    xr_ = xm_ + p1_;
    c_ = 0.134 + 20.5 / (15.3 + m_);
    double a = (fm - xl_) / (fm - xl_ * r);
    laml_ = a * (1.0 + a / 2.0);
    a = (xr_ - fm) / (xr_ * q);
    lamr_ = a * (1.0 + a / 2.0);
    p2_ = p1_ * (1.0 + 2.0 * c_);
    p3_ = p2_ + c_ / laml_;
    p4_ = p3_ + c_ / lamr_;
    r_ = r / q;  // s of the explicit evaluation
    g_ = r_ * (nd_ + 1.0);
  }

  template <class G>
  double sample(G& g) const noexcept {
    double k;
    switch (kind_) {
      case Kind::Fixed:
        return p_ == 0.0 ? 0.0 : static_cast<double>(n_);
      case Kind::Poisson: {
        k = poisson_multiplication(g, poisson_limit_);
        if (k > nd_) k = nd_;
        break;
      }
      case Kind::Inversion:
        k = inversion(g);
        break;
      default:
        k = btpe(g);
        break;
    }
    if (!flip_) return k;
    const std::uint64_t c = std::min(n_, saturate_u64(k));
    return static_cast<double>(n_ - c);
  }

 private:
  enum class Kind : std::uint8_t { Fixed, Poisson, Inversion, Btpe };

  template <class G>
  double inversion(G& g) const noexcept {
    for (;;) {
      double x = 0.0, f = qn_;
      double u = unit_float_53(g.draw_u64());
      for (;;) {
        if (u < f) return x;
        u -= f;
        x += 1.0;
        if (x > bound_) break;
        f *= g_ / x - r_;
      }
    }
  }

  static double stirling_tail(double x, double x2) noexcept {
    return (13860.0 - (462.0 - (132.0 - (99.0 - 140.0 / x2) / x2) / x2) / x2) / x / 166320.0;
  }

  template <class G>
  double btpe(G& g) const noexcept {
    const double r = q_, q = 1.0 - q_;
    for (;;) {
      const double u = unit_float_53(g.draw_u64()) * p4_;
      double v = unit_float_53(g.draw_u64());
      double y;
      if (u <= p1_) return std::floor(xm_ - p1_ * v + u);  // the triangle: accepted at once
      if (u <= p2_) {                                       // the parallelograms
        const double x = xl_ + (u - p1_) / c_;
        v = v * c_ + 1.0 - std::fabs(m_ - x + 0.5) / p1_;
        if (v > 1.0) continue;
        y = std::floor(x);
      } else if (u <= p3_) {  // left exponential tail
        if (v <= 0.0) continue;
        y = std::floor(xl_ + std::log(v) / laml_);
        if (y < 0.0) continue;
        v = v * (u - p2_) * laml_;
      } else {  // right exponential tail
        if (v <= 0.0) continue;
        y = std::floor(xr_ - std::log(v) / lamr_);
        if (y > nd_) continue;
        v = v * (u - p3_) * lamr_;
      }
      const double k = std::fabs(y - m_);
      if (k <= 20.0 || k >= npq_ / 2.0 - 1.0) {
        // Explicit evaluation of f(y) / f(m) = prod (a / i - s) over
        // m < i <= y, or its reciprocal over y < i <= m (every factor is
        // positive, so v <= 1 / prod is tested as v * prod <= 1).
        double f = 1.0;
        if (m_ < y) {
          for (double i = m_ + 1.0; i <= y; i += 1.0) f *= g_ / i - r_;
          if (v <= f) return y;
        } else {
          for (double i = y + 1.0; i <= m_; i += 1.0) f *= g_ / i - r_;
          if (v * f <= 1.0) return y;
        }
        continue;
      }
      // Squeeze on log f(y) / f(m), then the bound with Stirling's series.
      const double rho = (k / npq_) * ((k * (k / 3.0 + 0.625) + 1.0 / 6.0) / npq_ + 0.5);
      const double t = -k * k / (2.0 * npq_);
      const double la = std::log(v);
      if (la < t - rho) return y;
      if (la > t + rho) continue;
      const double x1 = y + 1.0, f1 = m_ + 1.0, z = nd_ + 1.0 - m_, w = nd_ - y + 1.0;
      const double bound = xm_ * std::log(f1 / x1) + (nd_ - m_ + 0.5) * std::log(z / w) +
                           (y - m_) * std::log(w * r / (x1 * q)) + stirling_tail(f1, f1 * f1) +
                           stirling_tail(z, z * z) + stirling_tail(x1, x1 * x1) + stirling_tail(w, w * w);
      if (la <= bound) return y;
    }
  }

  Kind kind_ = Kind::Fixed;
  std::uint64_t n_;
  double p_;
  double q_ = 0.0, nd_ = 0.0;
  bool flip_ = false;
  // inversion: r = q / (1 - q), g = r (n + 1), qn = (1 - q)^n
  double r_ = 0.0, g_ = 0.0, qn_ = 0.0, bound_ = 0.0;
  double poisson_limit_ = 0.0;  // exp(-n q) of the Poisson road
  // BTPE
  double m_ = 0.0, npq_ = 0.0, p1_ = 0.0, xm_ = 0.0, xl_ = 0.0, xr_ = 0.0, c_ = 0.0, laml_ = 0.0, lamr_ = 0.0;
  double p2_ = 0.0, p3_ = 0.0, p4_ = 0.0;
};

// ---------------------------------------------------------------------------
// Bounded indices and the Fisher-Yates pass.

// An index uniform in [0, r), r >= 1: 32-bit draws and products for
// r <= 2^32 (r = 2^32 takes one word as it is), else 64-bit draws and
// 128-bit products; a draw is rejected while the product's low half is
// below 2^k mod r.
template <class G>
std::uint64_t uniform_index(G& g, std::uint64_t r) noexcept {
  if (r <= (std::uint64_t(1) << 32)) {
    if (r == (std::uint64_t(1) << 32)) return g.draw_u32();
    const std::uint32_t r32 = static_cast<std::uint32_t>(r);
    const std::uint32_t t = static_cast<std::uint32_t>(0u - r32) % r32;
    for (;;) {
      const std::uint64_t m = static_cast<std::uint64_t>(g.draw_u32()) * r32;
      if (static_cast<std::uint32_t>(m) >= t) return m >> 32;
    }
  }
  const std::uint64_t t = (0 - r) % r;
  for (;;) {
    const unsigned __int128 m = static_cast<unsigned __int128>(g.draw_u64()) * r;
    if (static_cast<std::uint64_t>(m) >= t) return static_cast<std::uint64_t>(m >> 64);
  }
}

// For r = n, n - 1, ..., 2: j = uniform_index(r), exchange items r - 1 and j.
// swap(i, j) exchanges two items. The exchanges are reported to `meter`.
template <class G, class Swap>
void shuffle_in_place(G& g, std::uint64_t n, Swap&& swap, Meter& meter) {
  in_blocks(n < 2 ? 0 : n - 1, meter, [&](std::size_t b, std::size_t e) {
    for (std::uint64_t r = n - b; r > n - e; --r) swap(r - 1, uniform_index(g, r));
  });
}

}  // namespace trevask::random
