// Transforms of large lengths, split into many short ones on the worker pool.
//
// A complex transform of length n = n1 * n2 runs in two passes (the four-step
// method): n2 transforms of length n1 over the columns of x seen as an
// n1 x n2 matrix (x[j1 * n2 + j2]), each value then multiplied by the twiddle
// factor w^(j2 * k1) (w = e^(-+2 pi i / n)), and n1 transforms of length n2
// over the rows of that, whose values land at k1 + n1 * k2. The short
// transforms are the library's, kBatch of them side by side in one batch
// plan of the estimating planner; a pass is cut into blocks of kBatch columns
// or rows fixed by n alone, and the pool runs whole blocks, so no block's
// values depend on how the blocks are shared out: the bits depend on the
// length only, never on the thread count. (A partial last block is filled up
// with zero sequences, whose values are dropped.)
//
// The factors are the length's alone: n1 the greatest divisor of n at most
// sqrt(n), n2 = n / n1, and a length is split when it is at least
// kSplitLength and n1 >= kLeastStep and n2 <= kMostStep. Twiddle factors are
// computed once per length, each from its own exponent (the angle reduced to
// a quarter turn by exact integer arithmetic, then the C library's sin and
// cos; within about 2 units in the last place of the exact values), and kept
// in the planner of the direction (fft/plans.hpp).
//
// Real data of even length L = 2h is transformed as the h complex values
// x[2j] + i x[2j + 1] and separated afterwards, and the inverse from a half
// spectrum to real data goes the other way; both with twiddle factors
// e^(-+2 pi i k / L) made the same way.
//
// The short transforms and the twiddle factors are within a few units of
// rounding, so a result X^ keeps the bound of an unsplit transform:
// ||X^ - X||_2 <= 4 u log2(n) ||X||_2 (u = 2^-53), X the exact transform of
// x, ||X||_2 = sqrt(n) ||x||_2 (the inverses scale both sides by their 1/n),
// and so each value is within 4 u log2(n) sqrt(n) ||x||_2 of its own. Checked
// by the tests on whole results known exactly and on sampled values.
#pragma once

#include <cstddef>

#include "core/interrupt.hpp"

namespace trevask::fft::large {

// Complex lengths below this stay on the library's one-thread plans. Inverse
// complex transforms through the module, the library's plan against the
// split (medians, load 11 to 19): 2^15: 166 us against 190 us on 1 thread,
// 80 to 115 us on 8; 2^16: 330 against 470 us, 175 to 250 us; 2^17: 1.12
// against 1.00 ms, 0.32 to 0.69 ms; 2^18: 2.97 against 2.18 ms, 0.51 to
// 0.93 ms.
inline constexpr std::size_t kSplitLength = std::size_t(1) << 15;
inline constexpr std::size_t kLeastStep = 64;
inline constexpr std::size_t kMostStep = std::size_t(1) << 16;

// Whether a complex transform of length n is split.
bool splits(std::size_t n);

// Where a complex transform reads: n complex values as pairs, or n real
// values taken as x + 0i.
struct Source {
  const double* data;
  bool real;
};

// Where it writes: value i (i < limit) to pairs[i] or, when `real_parts`, its
// real part alone to data[i]; every written part multiplied by `scale`.
struct Sink {
  double* data;
  std::size_t limit;
  double scale;
  bool real_parts;
};

// The transform of length n (splits(n)), forward or inverse, unscaled apart
// from the sink's scale. The blocks of both passes report to `interrupt`.
void complex_transform(std::size_t n, bool forward, Source in, Sink out, Interrupt& interrupt);

// The spectrum of L = 2h real values x (splits(h)), as pairs: X[0..h] (h + 1
// values) when `full` is false, else all L values.
void real_forward(std::size_t L, const double* x, double* out, bool full, Interrupt& interrupt);

// The L = 2h real values (splits(h)) of the inverse transform of the
// Hermitian spectrum F[k] = X[k] (k < m, else 0) for k <= h, F[L - k] =
// conj(F[k]), each multiplied by `scale`; the imaginary parts of F[0] and
// F[h] are not used. X holds m pairs.
void real_inverse(std::size_t L, const double* X, std::size_t m, double* y, double scale, Interrupt& interrupt);

}  // namespace trevask::fft::large
