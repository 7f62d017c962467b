// One-dimensional discrete Fourier transforms of an array's elements taken in
// row-major order, whatever its shape. Complex sequences travel as (m, 2)
// arrays of [re, im]; complex input is read as value k = (element 2k,
// element 2k + 1), an odd last element ignored.
//
// Forward: X[k] = sum_j x[j] e^(-2 pi i jk/n); inverse: e^(+2 pi i jk/n); the
// inverses scale by 1/n. A transform runs on the calling thread with plans
// of the thread's own planners (fft/plans.hpp), except that a large length
// (fft/large.hpp) is split into short transforms run on the pool, whose
// result bits depend on the length alone; the gathering of a large input
// that is not row-major may be split across the pool too (core/strided).
// Nothing touches a Python object: the entry points run them with the
// interpreter lock released. The split transforms report their blocks to
// `interrupt`; a transform by one of the library's plans cannot be stopped.
#pragma once

#include <cstdint>
#include <optional>

#include "core/interrupt.hpp"
#include "core/ndarray.hpp"

namespace trevask::fft {

// The full spectrum of the L real elements: (L, 2).
NdArray forward(const NdArray& a, Interrupt& interrupt);
// Its first floor(L/2) + 1 values: (floor(L/2) + 1, 2), (0, 2) for L = 0.
NdArray forward_half(const NdArray& a, Interrupt& interrupt);
// The inverse of the floor(L/2) complex values, scaled by 1/m: (m, 2).
NdArray inverse(const NdArray& a, Interrupt& interrupt);
// The real parts of the inverse of length N (n, else 2 (m - 1)) of the
// Hermitian extension of the m = floor(L/2) complex values, scaled by 1/N:
// (N,), or (0,) when m = 0.
NdArray inverse_real(const NdArray& a, std::optional<std::uint64_t> n, Interrupt& interrupt);

}  // namespace trevask::fft
