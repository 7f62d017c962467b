// Identity-like matrices.
#include "creation/creation.hpp"

namespace trevask::creation {

NdArray eye(std::uint64_t n, std::uint64_t m, std::int32_t k) {
  NdArray out = NdArray::zeros(Shape{n, m});
  double* p = out.first();
  if (k >= 0) {
    const std::uint64_t kk = static_cast<std::uint64_t>(k);
    // Stops when rows or columns run out: n = 3, m = 4, k = 2 sets (0, 2) and (1, 3), then i = 2
    // would reach column 4.
    for (std::uint64_t i = 0; i < n && i + kk < m; ++i) p[i * m + i + kk] = 1.0;
  } else {
    // Negated in 64 bits so that k = INT32_MIN cannot overflow.
    const std::uint64_t kk = static_cast<std::uint64_t>(-static_cast<std::int64_t>(k));
    for (std::uint64_t j = 0; j < m && j + kk < n; ++j) p[(j + kk) * m + j] = 1.0;
  }
  return out;
}

}  // namespace trevask::creation
