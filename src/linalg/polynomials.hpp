// Bodies of the polynomial functions: plain C++ over NdArray (no Python).
// Coefficient arrays are read in row-major order, highest degree first. The
// entry points are in py/polynomials.cpp.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/interrupt.hpp"
#include "core/ndarray.hpp"

namespace trevask::linalg {

// The polynomial at every element of x (x's shape); the evaluations report
// to `interrupt`.
NdArray polyval(const NdArray& coef, const NdArray& x, Interrupt& interrupt);
// The m-th derivative; the passes report to `interrupt`.
NdArray polyder(const NdArray& coef, std::uint64_t m, Interrupt& interrupt);
// The m-th integral, each pass adding the constant k; the passes report to
// `interrupt`.
NdArray polyint(const NdArray& coef, std::uint64_t m, double k, Interrupt& interrupt);
// Sum and difference, aligned at the lowest degree; of two NaN coefficients
// a's passes on.
NdArray polyadd(const NdArray& a, const NdArray& b);
NdArray polysub(const NdArray& a, const NdArray& b);
// The product, r[i + j] accumulated from a[i] * b[j] in order of i (of two
// NaNs the accumulator's, then a's, passes on); its rows of products report
// to `interrupt`.
NdArray polymul(const NdArray& a, const NdArray& b, Interrupt& interrupt);
// Estimates of the roots (real parts, or a complex pair as (re, im) for a
// quadratic); the iterations report to `interrupt`.
NdArray polyroots(const NdArray& coef, Interrupt& interrupt);
// Least-squares coefficients of degree `deg` (at most INT32_MAX); the work
// reports to `interrupt`.
NdArray polyfit(const NdArray& x, const NdArray& y, std::uint32_t deg, Interrupt& interrupt);

}  // namespace trevask::linalg
