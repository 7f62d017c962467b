// Bodies of the linalg submodule and of `cross`: plain C++ over NdArray (no
// Python). The entry points are in py/linalg.cpp; the product kernels are in
// kernels.hpp.
//
// Each body raises its own errors in the order its checks are written; none
// touches the interpreter, so the products and norm run with the lock
// released.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "core/interrupt.hpp"
#include "core/ndarray.hpp"

namespace trevask::linalg {

// ---------------------------------------------------------------------------
// Products (products.cpp)

// dot: vectors and matrices (ranks 1 and 2), errors naming "dot product".
// The products of a matrix that are not BLAS's report to `interrupt`, as do
// matmul's and inner's.
NdArray dot(const NdArray& a, const NdArray& b, Interrupt& interrupt);
// matmul: dot's cases, plus a stack (s..., m, k) by a matrix (k, n).
NdArray matmul(const NdArray& a, const NdArray& b, Interrupt& interrupt);
// inner: two vectors, or rows of a against rows of b.
NdArray inner(const NdArray& a, const NdArray& b, Interrupt& interrupt);
// vdot: -0.0 + the products of the elements paired in row-major order.
double vdot(const NdArray& a, const NdArray& b);

// ---------------------------------------------------------------------------
// Norms, trace, diagonal, cross (norms.cpp)

// The norm of order `ord` of the whole array, or of each line along `axis`.
NdArray norm(const NdArray& x, double ord, std::optional<std::int64_t> axis);
// +0.0 plus the diagonal of a square matrix, in order.
double trace(const NdArray& x);
// The main diagonal of a matrix, as a new vector.
NdArray diagonal(const NdArray& x);
// The cross product of two 3-element arrays (read in row-major order).
NdArray cross(const NdArray& a, const NdArray& b);

// ---------------------------------------------------------------------------
// Closed forms for 2x2 and 3x3 matrices (solve.cpp, eigen.cpp, factor.cpp;
// their shared helpers in small.hpp)

struct Pair {
  NdArray first, second;
};
struct Triple {
  NdArray first, second, third;
};

double det(const NdArray& x);
NdArray inv(const NdArray& x);
NdArray solve(const NdArray& a, const NdArray& b);
NdArray solve_banded(std::uint64_t lower, std::uint64_t upper, const NdArray& ab, const NdArray& b);
// x to the power e; the products report to `interrupt`.
NdArray matrix_power(const NdArray& x, std::int32_t e, Interrupt& interrupt);
NdArray pinv(const NdArray& x);
// (values, vectors); eig and eigh differ only in their shape messages.
Pair eig(const NdArray& x);
Pair eigh(const NdArray& x);
NdArray eigvals(const NdArray& x);
NdArray svdvals(const NdArray& x);
// (U, S as a diagonal matrix, V^T) of a 2x2 matrix.
Triple svd(const NdArray& x);
// (Q, R).
Pair qr(const NdArray& x);
NdArray cholesky(const NdArray& x);

}  // namespace trevask::linalg
