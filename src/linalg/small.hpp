// Shared by the closed-form routines for 2x2 and 3x3 matrices (solve.cpp,
// eigen.cpp, factor.cpp). Every formula there is evaluated exactly as
// grouped, each product, quotient, sum and difference rounded on its own.
// Their entry points hold the interpreter lock; they run on the calling
// thread and keep their scratch on the stack.
#pragma once

#include <cstddef>

#include "linalg/linalg.hpp"

namespace trevask::linalg {

using M3 = double[3][3];

// The shape test and then the size test shared by the small routines.
inline std::size_t square_size(const NdArray& x, const char* shape_msg, const char* size_msg) {
  if (x.ndim() != 2 || x.shape[0] != x.shape[1]) value_error(shape_msg);
  const std::size_t n = x.shape[0];
  if (n != 2 && n != 3) value_error(size_msg);
  return n;
}

// Elements (i, j) of a small matrix, read by logical position.
inline void load(const NdArray& x, std::size_t rows, std::size_t cols, M3& a) {
  const double* p = x.first();
  for (std::size_t i = 0; i < rows; ++i)
    for (std::size_t j = 0; j < cols; ++j)
      a[i][j] = p[static_cast<std::ptrdiff_t>(i) * x.strides[0] + static_cast<std::ptrdiff_t>(j) * x.strides[1]];
}

// A new row-major rows x cols array of the leading block of m.
inline NdArray store(const M3& m, std::size_t rows, std::size_t cols) {
  NdArray out = NdArray::uninit(Shape{rows, cols});
  double* o = out.first();
  for (std::size_t i = 0; i < rows; ++i)
    for (std::size_t j = 0; j < cols; ++j) o[i * cols + j] = m[i][j];
  return out;
}

// The inverse of an n x n block (n 2 or 3); singular only when the
// determinant compares equal to zero (solve.cpp).
void invert(const M3& a, std::size_t n, M3& c);
// inv of a 2x2 or 3x3 array, after its shape tests (solve.cpp).
NdArray invert_small(const NdArray& x);

// The roots of the characteristic cubic of a 3x3 matrix, descending; false
// for complex roots (eigen.cpp).
bool cubic_roots(double t, double c1, double det, double w[3]);

}  // namespace trevask::linalg
