// Bodies of linalg.dot, vdot, inner and matmul. Their entry points release
// the interpreter lock around them: the shape tests and the arithmetic. Our
// own matrix products (the micro-kernel, the matrix-vector sums) report to
// the call's Interrupt; a BLAS product and the one pass of a vector product
// do not.
#include <algorithm>
#include <string>

#include "core/errors.hpp"
#include "core/grains.hpp"
#include "core/pool.hpp"
#include "core/strided.hpp"
#include "linalg/kernels.hpp"
#include "linalg/linalg.hpp"
#include "linalg/matvec.hpp"

namespace trevask::linalg {
namespace {

[[noreturn]] void shapes_error(const char* what, const char* product, const NdArray& a, const NdArray& b) {
  value_error(std::string(what) + " shapes for " + product + ": " + shape_text(a.shape) + " and " +
              shape_text(b.shape));
}

// Vector by vector: a 0-d array of -0.0 + sum a_j b_j.
NdArray vec_vec(const NdArray& a, const NdArray& b, const char* product) {
  if (a.shape[0] != b.shape[0]) shapes_error("Incompatible", product, a, b);
  return NdArray::scalar(dot_seq(a.first(), a.strides[0], b.first(), b.strides[0], a.shape[0], -0.0));
}

// Matrix by vector: r_i = +0.0 + sum_j a_ij b_j.
NdArray mat_vec(const NdArray& a, const NdArray& b, const char* product, Interrupt& interrupt) {
  if (a.shape[1] != b.shape[0]) shapes_error("Incompatible", product, a, b);
  NdArray r = NdArray::uninit(Shape{a.shape[0]});
  matvec_rows(mat_view(a), b.first(), b.strides[0], r.first(), 0.0, false, interrupt);
  return r;
}

// Vector by matrix: r_i = +0.0 + sum_j a_j b_ji.
NdArray vec_mat(const NdArray& a, const NdArray& b, const char* product, Interrupt& interrupt) {
  if (a.shape[0] != b.shape[0]) shapes_error("Incompatible", product, a, b);
  NdArray r = NdArray::uninit(Shape{b.shape[1]});
  matvec_rows(mat_view(b).t(), a.first(), a.strides[0], r.first(), 0.0, true, interrupt);
  return r;
}

// Matrix by matrix, summation order free. The result is column-major when
// both operands step by one element along their first axis.
NdArray mat_mat(const NdArray& a, const NdArray& b, const char* product, Interrupt& interrupt) {
  if (a.shape[1] != b.shape[0]) shapes_error("Incompatible", product, a, b);
  const std::size_t m = a.shape[0], n = b.shape[1];
  NdArray r = NdArray::uninit(Shape{m, n});
  if (a.strides[0] == 1 && b.strides[0] == 1) {
    r.strides = Strides{1, static_cast<std::ptrdiff_t>(std::max<std::size_t>(m, 1))};
  }
  gemm_any(mat_view(a), mat_view(b), r.first(), r.strides[0], r.strides[1], interrupt);
  return r;
}

// A stack (s..., m, k) by a matrix (k, n): T result matrices of m x n, each
// computed whole by one task, in the fixed order.
NdArray stack_mat(const NdArray& a, const NdArray& b, Interrupt& interrupt) {
  const std::size_t r = a.ndim();
  const std::size_t m = a.shape[r - 2], k = a.shape[r - 1], n = b.shape[1];
  if (k != b.shape[0]) shapes_error("Incompatible", "matmul", a, b);
  Shape out_shape(a.shape);
  out_shape[r - 1] = n;
  NdArray out = NdArray::uninit(std::move(out_shape));
  const std::size_t per = m * n;  // fits: the result's count was checked
  std::size_t t_count = 1;
  for (std::size_t d = 0; d + 2 < r; ++d) t_count *= a.shape[d];
  if (t_count == 0 || per == 0) return out;

  const PackedB bp = pack_panels(mat_view(b));
  const std::size_t lead = r - 2;
  const std::ptrdiff_t ars = a.strides[r - 2], acs = a.strides[r - 1];
  const double* abase = a.first();
  double* obase = out.first();
  const std::size_t work = per * std::max<std::size_t>(k, 1);

  const std::span<const std::size_t> lead_len(a.shape.data(), lead);
  const std::span<const std::ptrdiff_t> lead_strides[1] = {std::span<const std::ptrdiff_t>(a.strides.data(), lead)};
  // Small matrices are reported in runs of about Interrupt::kEvery
  // multiply-adds, so that the loop over them stays as tight as it was;
  // larger ones report their bands.
  const bool small = one_band(m, k);
  const std::size_t run = small ? std::max<std::size_t>(Interrupt::kEvery / work, 1) : 1;
  auto body = [&](std::size_t t0, std::size_t t1) {
    Meter meter(interrupt);
    MatView av{abase, m, k, ars, acs};
    // Matrix t starts at offset c.off[0] of the leading axes' walk.
    strided::Cursor<1> c(lead_len, lead_strides, t0);
    for (std::size_t t = t0; t < t1;) {
      const std::size_t end = t1 - t > run ? t + run : t1, done = end - t;
      for (; t < end; ++t, c.next()) {
        av.p = abase + c.off[0];
        if (small)
          gemm_fixed(av, bp, obase + t * per, static_cast<std::ptrdiff_t>(n));
        else
          gemm_fixed(av, bp, obase + t * per, static_cast<std::ptrdiff_t>(n), meter);
      }
      if (small) meter.step(work * done);
    }
  };
  pool::parallel_for(t_count, pool::whole_units_of_work(work, pool::kStackProductWork), body);
  return out;
}

NdArray dot_body(const NdArray& a, const NdArray& b, const char* product, Interrupt& interrupt) {
  const std::size_t ra = a.ndim(), rb = b.ndim();
  if (ra == 1 && rb == 1) return vec_vec(a, b, product);
  if (ra == 2 && rb == 1) return mat_vec(a, b, product, interrupt);
  if (ra == 1 && rb == 2) return vec_mat(a, b, product, interrupt);
  if (ra == 2 && rb == 2) return mat_mat(a, b, product, interrupt);
  shapes_error("Unsupported", product, a, b);
}

}  // namespace

NdArray dot(const NdArray& a, const NdArray& b, Interrupt& interrupt) {
  return dot_body(a, b, "dot product", interrupt);
}

NdArray matmul(const NdArray& a, const NdArray& b, Interrupt& interrupt) {
  if (a.ndim() >= 3 && b.ndim() == 2) return stack_mat(a, b, interrupt);
  if (a.ndim() >= 1 && a.ndim() <= 2 && b.ndim() >= 1 && b.ndim() <= 2)
    return dot_body(a, b, "matmul", interrupt);
  shapes_error("Unsupported", "matmul", a, b);
}

// inner of two matrices: r_ij = +0.0 + sum_p a_ip b_jp, row-major.
NdArray inner(const NdArray& a, const NdArray& b, Interrupt& interrupt) {
  const std::size_t ra = a.ndim(), rb = b.ndim();
  if (ra == 1 && rb == 1) return vec_vec(a, b, "inner product");
  if (ra != 2 || rb != 2) shapes_error("Unsupported", "inner product", a, b);
  if (a.shape[1] != b.shape[1]) shapes_error("Incompatible", "inner product", a, b);
  const std::size_t m = a.shape[0], n = b.shape[0];
  NdArray r = NdArray::uninit(Shape{m, n});
  if (m == 0 || n == 0) return r;
  if (m == 1) {
    // One output row: a row of dot products needs no copy of b.
    matvec_rows(mat_view(b), a.first(), a.strides[1], r.first(), 0.0, true, interrupt);
    return r;
  }
  if (n == 1) {
    // One output column: a column of dot products.
    matvec_rows(mat_view(a), b.first(), b.strides[1], r.first(), 0.0, false, interrupt);
    return r;
  }
  const PackedB bp = pack_panels(mat_view(b).t());  // b^T, (k, n)
  Meter meter(interrupt);
  gemm_fixed(mat_view(a), bp, r.first(), static_cast<std::ptrdiff_t>(n), meter);
  return r;
}

double vdot(const NdArray& x, const NdArray& y) {
  const std::size_t n = x.size(), ny = y.size();
  if (n != ny) value_error("vdot requires same number of elements: " + std::to_string(n) + " vs " + std::to_string(ny));
  if (x.ndim() <= 1 && y.ndim() <= 1) {
    const std::ptrdiff_t sx = x.ndim() ? x.strides[0] : 1, sy = y.ndim() ? y.strides[0] : 1;
    return dot_seq(x.first(), sx, y.first(), sy, n, -0.0);
  }
  // Pair the elements in row-major order.
  Buffer kx, ky;
  const double* px = strided::row_major_read(x, kx);
  const double* py = strided::row_major_read(y, ky);
  return dot_seq(px, 1, py, 1, n, -0.0);
}

}  // namespace trevask::linalg
