// The ziggurat tables, computed once when the module is loaded from the
// base-layer edge R of each density.
#include "random/samplers.hpp"

#include <cmath>

namespace trevask::random {
namespace {

// f is the density (unnormalised, f(0) = 1), finv its inverse on (0, 1],
// tail the integral of f from R to infinity.
template <class F, class FInv>
Ziggurat build(double r, double tail, double unit, F f, FInv finv) {
  Ziggurat z{};
  const double v = r * f(r) + tail;  // the common area of every layer
  z.x[0] = v / f(r);
  z.x[1] = r;
  for (int i = 1; i < 255; ++i) {
    const double next = v / z.x[i] + f(z.x[i]);
    z.x[i + 1] = next < 1.0 ? finv(next) : 0.0;
  }
  z.x[256] = 0.0;
  for (int i = 0; i < 256; ++i) z.y[i] = f(z.x[i]);
  z.y[256] = 1.0;
  for (int i = 0; i < 256; ++i) z.w[i] = z.x[i] * unit;
  return z;
}

const Ziggurat g_normal = build(
    kZigNormalR, std::sqrt(M_PI / 2.0) * std::erfc(kZigNormalR / std::sqrt(2.0)), 0x1p-52,
    [](double x) { return std::exp(-0.5 * x * x); }, [](double y) { return std::sqrt(-2.0 * std::log(y)); });

const Ziggurat g_exponential = build(
    kZigExponentialR, std::exp(-kZigExponentialR), 0x1p-53, [](double x) { return std::exp(-x); },
    [](double y) { return -std::log(y); });

}  // namespace

const Ziggurat& kZigNormal = g_normal;
const Ziggurat& kZigExponential = g_exponential;

}  // namespace trevask::random
