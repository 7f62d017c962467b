// Vector versions of the kernels that the x86-64 baseline compiles to scalar
// code or library calls: the roundings (AVX2 `vroundpd`), the integer views
// of the bitwise functions (AVX-512DQ conversions), and maximum and minimum
// (a build for every level: their chains of bit selects do not vectorise on
// their own). Each is chosen at run time by cpu::pick; a function returns
// false when the level in use has no build of it and the caller then runs
// its portable loop.
//
// Every result has the bits of the portable form, special values included:
// the rounding instructions are exact, NaN inputs are passed through (or
// quieted) as the portable code does, and integer results convert back to
// double with the same round-to-nearest-even as the scalar conversion.
#pragma once

#include <cstddef>

namespace trevask::elementwise::simd {

enum class Rounding { floor, ceil, trunc, away };

// o[i] = floor / ceil / trunc / round-half-away-from-zero of a[i] for unit
// strides. floor, ceil and trunc return a NaN input unchanged; `away`
// quiets it (as the C library's round does).
bool round_row(Rounding mode, double* o, const double* a, std::size_t n) noexcept;

// o[i] = s finite ? round_away(s) / p : a[i], with s = a[i] * p.
bool round_scaled_row(double* o, const double* a, std::size_t n, double p) noexcept;

enum class BitOp { and_, or_, xor_, shl, shr };

// o[i] = op(int(a[i]), int(b[i])) back to double; each operand advances by
// its step, 0 or 1 (not both 0).
bool bit_row(BitOp op, double* o, const double* a, const double* b, std::size_t n, std::ptrdiff_t sa,
             std::ptrdiff_t sb) noexcept;

// o[i] = ~int(a[i]) back to double, unit stride.
bool bit_not_row(double* o, const double* a, std::size_t n) noexcept;

enum class Extreme { max, min };

// o[i] = max_num(a[i], b[i]) or min_num(a[i], b[i]) (core/numeric.hpp) for
// steps 0 or 1 (not both 0), with vectors at every level: the compares pick
// each result's bits from the operands' bits, so a NaN passes on with its
// sign and payload (b's when both are NaN) and zeros of both signs combine as
// the scalar form does. Always serves the run.
bool extreme_row(Extreme op, double* o, const double* a, const double* b, std::size_t n, std::ptrdiff_t sa,
                 std::ptrdiff_t sb) noexcept;

// The whole-array tests over two unit-stride runs of n elements: every pair
// equal (==), or every pair equal or within atol + rtol * |q|. Blocks of 256
// pairs are tested without branches; the first failing block ends the scan.
bool all_equal_run(bool* result, const double* p, const double* q, std::size_t n) noexcept;
bool all_close_run(bool* result, const double* p, const double* q, std::size_t n, double rtol, double atol) noexcept;

// Non-zero elements (NaN counts as non-zero, ±0.0 as zero) of a unit-stride
// run: their number, and their positions 0 .. n-1 written as doubles in
// increasing order to dst. The positions run may also write the
// kPositionSpare slots after the last position, which must exist.
inline constexpr std::size_t kPositionSpare = 4;
bool count_nonzero_run(std::size_t* count, const double* p, std::size_t n) noexcept;
bool nonzero_positions_run(std::size_t* count, double* dst, const double* p, std::size_t n) noexcept;

}  // namespace trevask::elementwise::simd
