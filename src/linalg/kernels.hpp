// Product kernels of the linear-algebra functions and of covariance: views
// of matrices over strided storage, fixed-order sums (every output summed in
// ascending index order from a given signed zero, each product and sum
// rounded on its own; one register-tiled micro-kernel for the matrix
// products) and the free-order matrix product that hands larger matrices to
// CBLAS.
//
// Nothing here touches the interpreter.
#pragma once

#include <cstddef>

#include "core/interrupt.hpp"
#include "core/ndarray.hpp"

namespace trevask::linalg {

// A matrix over strided storage: element (i, j) is p[i * rs + j * cs].
struct MatView {
  const double* p;
  std::size_t rows, cols;
  std::ptrdiff_t rs, cs;

  double at(std::size_t i, std::size_t j) const noexcept {
    TV_ASSERT(i < rows && j < cols);
    return p[static_cast<std::ptrdiff_t>(i) * rs + static_cast<std::ptrdiff_t>(j) * cs];
  }
  MatView t() const noexcept { return {p, cols, rows, cs, rs}; }
};

inline MatView mat_view(const NdArray& a) noexcept {
  TV_ASSERT(a.ndim() == 2);
  return {a.first(), a.shape[0], a.shape[1], a.strides[0], a.strides[1]};
}

// start + a_0*b_0 + a_1*b_1 + ... (ascending; ascending_sum, core/lanes.hpp).
double dot_seq(const double* a, std::ptrdiff_t sa, const double* b, std::ptrdiff_t sb, std::size_t n,
               double start);

// B (k x n) copied into panels of kPanel columns: panel q holds, for each
// row p in turn, the kPanel elements of columns q*kPanel onwards (the last
// panel padded with zeros).
inline constexpr std::size_t kPanel = 16;
struct PackedB {
  Buffer data;
  std::size_t k = 0, n = 0;
};
PackedB pack_panels(const MatView& b);

// C_ij = +0.0 + sum_p A_ip * B_pj (p ascending): C has A.rows rows of B's n
// contiguous elements, `ldc` apart. A is read through its strides. With a
// meter, the multiply-adds are reported to it: a product whose panels
// (kPanel columns of B against every row of A) are one band each, whole
// (`one_band`: a few microseconds at most), a larger one a band of rows of a
// panel at a time, about kBandWork multiply-adds. The caller of the form
// without one reports a product in one band itself.
inline constexpr std::size_t kBandWork = std::size_t(1) << 18;
constexpr bool one_band(std::size_t rows, std::size_t k) noexcept { return rows * k <= kBandWork / kPanel; }
void gemm_fixed(const MatView& a, const PackedB& b, double* c, std::ptrdiff_t ldc) noexcept;
void gemm_fixed(const MatView& a, const PackedB& b, double* c, std::ptrdiff_t ldc, Meter& meter);

// The sums of products of columns that covariance matrices are made of, one
// block of rows at a time: x holds tn rows of kp elements (kp a multiple of
// gram_width()), acc is kp x kp row-major, and every entry (r, c) with c in
// or after the diagonal's tile becomes acc_rc + x_0r * x_0c + x_1r * x_1c
// + ... in row order, each product and sum rounded on its own (entries below
// the diagonal inside a tile of 4 rows are computed too). The same
// micro-kernel as gemm_fixed; the multiply-adds are reported to `meter` a
// band of rows at a time.
std::size_t gram_width() noexcept;
void gram_update(const double* x, std::size_t kp, std::size_t tn, double* acc, Meter& meter);

// The matrix product into C, summation order free: CBLAS when a dimension
// exceeds 7 (operands that are not BLAS matrices are packed first), else our
// own product (reported to `interrupt`; a BLAS product runs to its end). C is
// row-major (ccs == 1) or column-major (crs == 1) with BLAS-sized steps.
// k = 0 gives zeros.
void gemm_any(const MatView& a, const MatView& b, double* c, std::ptrdiff_t crs, std::ptrdiff_t ccs,
              Interrupt& interrupt);

}  // namespace trevask::linalg
