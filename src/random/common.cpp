/*
 * Computes the uniform scale: high - low, lowered one unit in the last place at a time until low +
 * scale * (1 - 2^-52) no longer exceeds high.
 */
#include "random/common.hpp"

namespace trevask::random {

double uniform_scale(double low, double high) {
  if (!(low < high)) value_error("low > high (or equal if exclusive) in uniform distribution");
  double scale = high - low;
  if (!std::isfinite(scale)) value_error("Non-finite range in uniform distribution");
  while (low + scale * 0.9999999999999998 > high) scale = bits_to_double(double_to_bits(scale) - 1);
  return scale;
}

}  // namespace trevask::random
