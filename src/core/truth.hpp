// Truth scans over unit-stride runs of doubles: an element is true when it
// is not 0.0 (NaN is true, -0.0 is not). Shared by the truth tests and counts
// of the reductions and by the non-zero positions, masks and compactions of
// indexing. Each scan is built for the baseline instruction set and for AVX2
// (core/cpu.hpp), chosen once at run time; both give the same (exact) result.
#pragma once

#include <cstddef>
#include <cstdint>

namespace trevask::truth {

// The number of elements != 0.0 (NaN counts).
std::uint64_t count_nonzero(const double* p, std::size_t n);
// The index of the first element whose truth (x != 0.0) is `want`, or n.
std::size_t find_truth(const double* p, std::size_t n, bool want);

}  // namespace trevask::truth
