/*
 * Scans doubles for truth (non-zero, so NaN counts and -0.0 does not), counting them or finding
 * the first element of a wanted truth. Each shared body is inlined into a baseline wrapper and an
 * AVX2-targeted wrapper, and the public entry points call the wrapper that cpu::pick returns.
 */
#include "core/truth.hpp"

#include "core/cpu.hpp"

// The 32-byte vector helpers below are always inlined and never cross a
// call boundary, so the baseline build's ABI note about passing them does
// not apply.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace trevask::truth {
namespace {

TV_VECTOR_INLINE std::uint64_t count_impl(const double* p, std::size_t n) {
  std::size_t i = 0;
  v4l c0 = {}, c1 = {};
  const v4d z = {};
  for (; i + 8 <= n; i += 8) {
    // A vector comparison gives -1 in each true lane, so subtracting adds one per non-zero
    // element; for example, {0, 1, NaN, -0.0} adds {0, 1, 1, 0} to c0.
    c0 -= (vload<v4d>(p + i) != z);
    c1 -= (vload<v4d>(p + i + 4) != z);
  }
  const v4l c = c0 + c1;
  std::uint64_t r = static_cast<std::uint64_t>(c[0] + c[1] + c[2] + c[3]);
  for (; i < n; ++i) r += p[i] != 0.0;
  return r;
}

TV_VECTOR_INLINE std::size_t find_truth_impl(const double* p, std::size_t n, bool want) {
  std::size_t i = 0;
  const v4d z = {};
  for (; i + 16 <= n; i += 16) {
    const v4d x0 = vload<v4d>(p + i), x1 = vload<v4d>(p + i + 4), x2 = vload<v4d>(p + i + 8), x3 = vload<v4d>(p + i + 12);
    v4l hit;
    if (want)
      hit = (x0 != z) | (x1 != z) | (x2 != z) | (x3 != z);
    else
      hit = (x0 == z) | (x1 == z) | (x2 == z) | (x3 == z);
    // Breaking leaves i at the start of the 16-element block that holds a hit, and the scalar loop
    // below then finds its exact index.
    if (hit[0] | hit[1] | hit[2] | hit[3]) break;
  }
  for (; i < n; ++i)
    if ((p[i] != 0.0) == want) return i;
  return n;
}

std::uint64_t count_base(const double* p, std::size_t n) { return count_impl(p, n); }
TV_TARGET_AVX2 std::uint64_t count_avx2(const double* p, std::size_t n) { return count_impl(p, n); }
std::size_t find_base(const double* p, std::size_t n, bool want) { return find_truth_impl(p, n, want); }
TV_TARGET_AVX2 std::size_t find_avx2(const double* p, std::size_t n, bool want) { return find_truth_impl(p, n, want); }

}  // namespace

std::uint64_t count_nonzero(const double* p, std::size_t n) { return cpu::pick(count_base, count_avx2, count_avx2)(p, n); }

std::size_t find_truth(const double* p, std::size_t n, bool want) {
  return cpu::pick(find_base, find_avx2, find_avx2)(p, n, want);
}

}  // namespace trevask::truth
