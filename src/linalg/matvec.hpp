// Matrix-vector products on the worker pool: the (2, 1) and (1, 2) cases of
// dot and matmul, and inner with a one-row operand.
//
// Nothing here touches the interpreter.
#pragma once

#include <cstddef>

#include "linalg/kernels.hpp"

namespace trevask::linalg {

// out[i] = start + M_i0 * v_0 + M_i1 * v_1 + ... (j ascending, each product
// and sum rounded on its own; v_j * M_ij with vector_first, the factor
// written first passing on its NaN of two) for every row i of M; `out` is
// contiguous. Above a grain the rows are cut into pieces run on the pool:
// every output is computed alike whatever the thread count. Each piece
// reports its multiply-adds to `interrupt` a band of rows at a time.
void matvec_rows(const MatView& m, const double* v, std::ptrdiff_t vs, double* out, double start,
                 bool vector_first, Interrupt& interrupt);

}  // namespace trevask::linalg
