/*
 * Computes shape element counts two ways: one checks the product of the non-zero lengths against
 * the signed size range and gives 0 if any length is 0, the other returns 0 at the first zero and
 * clamps at UINT64_MAX.
 */
#include "core/numeric.hpp"

namespace trevask {

bool addressable_count(std::span<const std::size_t> shape, std::size_t* n) noexcept {
  std::size_t nonzero = 1;
  bool any_zero = false;
  for (std::size_t d : shape) {
    if (d == 0) {
      any_zero = true;
      continue;
    }
    if (__builtin_mul_overflow(nonzero, d, &nonzero) || nonzero > static_cast<std::size_t>(PTRDIFF_MAX)) return false;
  }
  *n = any_zero ? 0 : nonzero;
  return true;
}

std::size_t checked_count(std::span<const std::size_t> shape) {
  std::size_t n;
  if (!addressable_count(shape, &n)) shape_error(ShapeErr::Overflow);
  return n;
}

std::uint64_t saturating_count(std::span<const std::size_t> lengths) noexcept {
  // While unsaturated, n stays at most UINT64_MAX, so each 128-bit product with a 64-bit length
  // cannot wrap. Once saturated, the loop only looks for a zero length.
  unsigned __int128 n = 1;
  bool saturated = false;
  for (std::size_t d : lengths) {
    if (d == 0) return 0;
    if (!saturated) {
      n *= d;
      if (n > UINT64_MAX) saturated = true;
    }
  }
  return saturated ? UINT64_MAX : static_cast<std::uint64_t>(n);
}

}  // namespace trevask
