// The `random` submodule's drawing functions: unsized draws from the calling
// thread's generator, the sized parallel fills and the sequential randint.
#include "random/functions.hpp"

#include "random/common.hpp"

namespace trevask::random {

namespace {

// One draw from the thread generator (empty size), else the sized fill.
template <class Draw>
NdArray draw_or_fill(Shape size, const Draw& draw, Interrupt& interrupt) {
  // An empty size is an unsized draw: one value from the calling thread's generator, returned as a
  // 0-d array, and sized_fill is not reached.
  if (size.empty()) return NdArray::scalar(draw(thread_generator()));
  return sized_fill(std::move(size), draw, interrupt);
}

}  // namespace

NdArray rand(Shape size, Interrupt& interrupt) {
  // UniformDraw{0.0, 1.0} gives 0.0 + 1.0 * u, so the scalar and sized roads use the same formula.
  if (size.empty()) return NdArray::scalar(unit_float_52(thread_generator().draw_u64()));
  return sized_fill(std::move(size), UniformDraw{0.0, 1.0}, interrupt);
}

NdArray randn(Shape size, Interrupt& interrupt) {
  // Adding 0.0 turns a -0.0 draw into +0.0, as loc + scale * z with loc 0 does on the sized road.
  if (size.empty()) return NdArray::scalar(standard_normal(thread_generator()) + 0.0);
  return sized_fill(std::move(size), NormalDraw{0.0, 1.0}, interrupt);
}

NdArray randint(std::int64_t low, std::int64_t high, Shape size) {
  // IntRange takes a remainder by high - low, so the range must be nonzero; with low < high it
  // lies in [1, 2^64 - 1].
  if (!(low < high)) value_error("low > high (or equal if exclusive) in uniform distribution");
  const IntRange draw(low, high);
  if (size.empty()) return NdArray::scalar(draw(thread_generator()));
  // Unlike the continuous functions, the sized road is sequential: every element comes from the
  // thread generator in row-major order, with no interrupt checks; a size with no elements leaves
  // the loop empty.
  NdArray out = NdArray::uninit(std::move(size));
  ChaCha12& g = thread_generator();
  for (double& v : out.buf) v = draw(g);
  return out;
}

NdArray uniform(double low, double high, Shape size, Interrupt& interrupt) {
  // uniform_scale runs before draw_or_fill, so a bad range raises ValueError even for an unsized
  // call, before anything is drawn.
  return draw_or_fill(std::move(size), UniformDraw{low, uniform_scale(low, high)}, interrupt);
}

NdArray normal(double loc, double scale, Shape size, Interrupt& interrupt) {
  if (!std::isfinite(scale)) value_error("variation parameter is non-finite in (log)normal distribution");
  return draw_or_fill(std::move(size), NormalDraw{loc, scale}, interrupt);
}

NdArray beta(double a, double b, Shape size, Interrupt& interrupt) {
  // Writing !(a > 0.0) rejects NaN as well as zero and negatives.
  if (!(a > 0.0)) value_error("alpha is not positive in beta distribution");
  if (!(b > 0.0)) value_error("beta is not positive in beta distribution");
  return draw_or_fill(std::move(size), BetaDraw{BetaDist(a, b)}, interrupt);
}

NdArray gamma(double shape, double scale, Shape size, Interrupt& interrupt) {
  if (!(shape > 0.0)) value_error("shape is not positive in gamma distribution");
  if (!(scale > 0.0)) value_error("scale is not positive in gamma distribution");
  return draw_or_fill(std::move(size), GammaDraw{GammaDist(shape, scale)}, interrupt);
}

NdArray exponential(double scale, Shape size, Interrupt& interrupt) {
  // The check is on the rate 1 / scale: scale -0.0 gives rate -inf (sign bit set, rejected), scale
  // NaN gives NaN (rejected), scale 0 gives +inf (accepted, inverse rate 0, so every draw is 0).
  const double rate = 1.0 / scale;
  if (std::isnan(rate) || std::signbit(rate))
    value_error("lambda is negative (including -0.0) or NaN in exponential distribution");
  return draw_or_fill(std::move(size), ExponentialDraw{1.0 / rate}, interrupt);
}

}  // namespace trevask::random
