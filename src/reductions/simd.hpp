// Vector kernels over unit-stride runs of doubles, each built for the
// baseline instruction set and for AVX2, chosen once at run time. Both builds
// perform the same IEEE operations in the same order, each sum with its
// accumulator (or its left half) and each product with its accumulator as
// the first operand (core/ordered.hpp: of two NaNs, that one passes on), so
// they give the same bits; none depends on the address or alignment of the
// run.
#pragma once

#include <cstddef>
#include <cstdint>

namespace trevask::reductions::simd {

// The sum of p[0..n), n <= a few thousand, in this order: element i goes to
// accumulator i mod 16 (all from +0.0); the accumulators are folded as
// t_l = (a_l + a_{4+l}) + (a_{8+l} + a_{12+l}), r = (t_0 + t_1) + (t_2 + t_3);
// then the n mod 16 trailing elements are added to r in order.
double sum16(const double* p, std::size_t n);
// The same with every element x replaced by (x - m) * (x - m).
double sqdev16(const double* p, std::size_t n, double m);
// The same order over a strided run (any stride): bit-identical to sum16 of
// the same values laid out contiguously.
double sum16_strided(const double* p, std::size_t n, std::ptrdiff_t st);
double sqdev16_strided(const double* p, std::size_t n, std::ptrdiff_t st, double m);
// sum16 of m lanes read side by side: lane j holds the `rows` elements
// p[k * sk + j * t], k < rows, and out[j] gets bit for bit sum16 of
// lane j laid out contiguously. The m lanes are a strip of `width` lanes or
// part of one (m <= width): the way the rows are read is chosen by rows and
// width alone, and each lane's place in the loops is its place from p, so a
// strip summed in parts that start at multiples of 64 lanes from its start
// (and end there or at its end) treats every lane as the whole strip would:
// the same bits, NaN payloads included. acc is scratch of 16 * m doubles;
// out must not overlap the input or acc.
void lanes_sum16(const double* p, std::size_t rows, std::ptrdiff_t sk, std::ptrdiff_t t, std::size_t m,
                 std::size_t width, double* acc, double* out);

// a + b for the left half a and the right half b of a pairwise sum, wherever
// two halves are joined (reductions/kernels.hpp). Of two NaNs, a's comes out.
double add_halves(double a, double b);

// The largest (smallest) of m and the elements, by x > m ? x : m (max) or
// x < m ? x : m (min) over several accumulators: NaN never enters. Which of
// two zeros of opposite sign comes out is not defined (callers settle it).
double fold_max(const double* p, std::size_t n, double m);
double fold_min(const double* p, std::size_t n, double m);

// The largest (smallest) non-NaN element, or -inf (+inf) when there is none;
// *nan tells whether the run holds a NaN.
double max_nan_check(const double* p, std::size_t n, bool* nan);

// (The truth scans, count_nonzero and find_truth, are core/truth.hpp's.)

// Element-wise row updates, w and out never overlapping the inputs:
// w[j] = w[j] OP r[j] for j < m (max: r[j] > w[j] ? r[j] : w[j]; min the
// same with <), row_sqdev: w[j] = w[j] + (r[j] - mean[j])^2, and the
// three-operand forms out[j] = prev[j] OP r[j].
void row_mul(double* w, const double* r, std::size_t m);
void row_max(double* w, const double* r, std::size_t m);
void row_min(double* w, const double* r, std::size_t m);
void row_sqdev(double* w, const double* r, const double* mean, std::size_t m);
void row_add3(double* out, const double* prev, const double* r, std::size_t m);
void row_mul3(double* out, const double* prev, const double* r, std::size_t m);

}  // namespace trevask::reductions::simd
