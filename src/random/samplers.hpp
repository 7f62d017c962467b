// Distribution samplers over a ChaCha12 generator: standard normal and
// standard exponential (ziggurat, 256 layers), gamma (Marsaglia-Tsang), beta
// (Cheng's BB and BC). Each takes as many 64-bit draws as it needs.
//
// No interpreter, no allocation: usable on worker threads.
#pragma once

#include <cmath>
#include <cstdint>

#include "random/chacha.hpp"

namespace trevask::rnd {

// A ziggurat of 256 layers for a decreasing density f on [0, inf):
// x[0] = V / f(R) (the base layer's width with the tail folded in),
// x[1] = R, ..., x[256] = 0; y[i] = f(x[i]). Layer i >= 1 is the rectangle
// [0, x[i]] x [y[i], y[i + 1]]; every layer has the same area V.
struct Ziggurat {
  double x[257];
  double y[257];
};

// Built when the module is loaded.
extern const Ziggurat& kZigNormal;       // f(x) = exp(-x^2 / 2)
extern const Ziggurat& kZigExponential;  // f(x) = exp(-x)

inline constexpr double kZigNormalR = 3.6541528853610088;
inline constexpr double kZigExponentialR = 7.69711747013104972;

template <class G>
double standard_normal(G& g) noexcept {
  const Ziggurat& z = kZigNormal;
  for (;;) {
    const std::uint64_t bits = g.draw_u64();
    const unsigned i = static_cast<unsigned>(bits & 0xff);
    const double u = 2.0 * unit_float_52(bits) - 1.0;  // [-1, 1) from the high 52 bits
    const double x = u * z.x[i];
    if (std::fabs(x) < z.x[i + 1]) return x;
    if (i == 0) {
      // The tail beyond R (Marsaglia): x = -ln(U1) / R, y = -ln(U2) until 2y > x^2.
      for (;;) {
        const double t = -std::log(unit_float_open(g.draw_u64())) / kZigNormalR;
        const double e = -std::log(unit_float_open(g.draw_u64()));
        if (e + e > t * t) return u < 0.0 ? -(kZigNormalR + t) : kZigNormalR + t;
      }
    }
    const double y = z.y[i] + unit_float_53(g.draw_u64()) * (z.y[i + 1] - z.y[i]);
    if (y < std::exp(-0.5 * x * x)) return x;
  }
}

template <class G>
double standard_exponential(G& g) noexcept {
  const Ziggurat& z = kZigExponential;
  double shift = 0.0;
  for (;;) {
    const std::uint64_t bits = g.draw_u64();
    const unsigned i = static_cast<unsigned>(bits & 0xff);
    const double x = unit_float_52(bits) * z.x[i];
    if (x < z.x[i + 1]) return shift + x;
    if (i == 0) {
      // Beyond R the density is again exponential: start over shifted by R.
      shift += kZigExponentialR;
      continue;
    }
    const double y = z.y[i] + unit_float_53(g.draw_u64()) * (z.y[i + 1] - z.y[i]);
    if (y < std::exp(-x)) return shift + x;
  }
}

// Gamma(shape, scale), shape > 0 and scale > 0 (checked by the callers).
// Shape 1: an exponential draw times scale; shape > 1: Marsaglia-Tsang;
// shape < 1: a shape + 1 draw times u^(1 / shape).
class GammaDist {
 public:
  GammaDist(double shape, double scale) noexcept : scale_(scale) {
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
    if (std::fmin(a0, b0) > 1.0) {
      bb_ = true;
      a_ = std::fmin(a0, b0);
      b_ = std::fmax(a0, b0);
      alpha_ = a_ + b_;
      beta_ = std::sqrt((alpha_ - 2.0) / (2.0 * a_ * b_ - alpha_));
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
  // overflowing W is the limit 1 (or 0).
  double deliver(double w) const noexcept {
    if (std::isinf(w)) return a_first_ ? 1.0 : 0.0;
    return a_first_ ? w / (b_ + w) : b_ / (b_ + w);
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
      if (r + alpha_ * std::log(alpha_ / (b_ + w)) >= t) return deliver(w);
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
      if (alpha_ * (std::log(alpha_ / (b_ + w)) + v) - kLn4 >= std::log(z)) return deliver(w);
    }
  }

  bool bb_;
  bool a_first_;
  double a_, b_, alpha_, beta_;
  double gamma_ = 0.0;
  double k1_ = 0.0, k2_ = 0.0;
};

}  // namespace trevask::rnd
