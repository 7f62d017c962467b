#include "linalg/kernels.hpp"

#include <cblas.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "core/cpu.hpp"
#include "core/lanes.hpp"
#include "core/ordered.hpp"
#include "core/pool.hpp"
#include "core/process.hpp"
#include "core/strided.hpp"

// Hot loops are built for the baseline, AVX2 and AVX-512, and cpu::pick runs
// the build of the level in use. Every output keeps its own accumulator and
// its terms in ascending order, each product A's element times B's and each
// sum the accumulator plus the product, in that operand order (acc_mul,
// acc_add: of two NaNs the first operand's passes on), so all builds give the
// same bits (and none fuses a multiply with an add: the module is compiled
// with -ffp-contract=off). The matrix-vector products are in matvec.cpp.
#define TV_INLINE TV_VECTOR_INLINE

// The vector helpers are always inlined and never cross a call boundary, so
// the baseline build's note about passing wide vectors does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace trevask::linalg {
namespace {

// The register-tiled micro-kernel of every matrix product here (gemm_fixed
// and the covariance's gram_update), for vector level L: one MR x (NV
// vectors) tile of C. Each element of the tile is its own sum: it starts at
// +0.0, or at the value in C when Accumulate, and takes the kb terms in
// ascending order, each term a product of an element of A (row r, column p:
// a[r * ars + p * acs]) and one of B (row p: b + p * ldb), in that order,
// rounded on its own before the sum. A tile cut short by the edge of C (cols
// below its width) goes through a scratch tile. Loads and stores go through
// memcpy (unaligned); vectors never cross a call boundary.
template <cpu::Level L, class V, int MR, int NV, bool Accumulate>
TV_INLINE void micro(const double* a, std::ptrdiff_t ars, std::ptrdiff_t acs, const double* b, std::ptrdiff_t ldb,
                     std::size_t kb, double* c, std::ptrdiff_t ldc, std::size_t cols) noexcept {
  constexpr int W = static_cast<int>(kLanes<V>);
  constexpr std::size_t width = static_cast<std::size_t>(W * NV);
  V acc[MR][NV];
  double tile[MR][width];
  const bool whole = cols == width;
  if constexpr (Accumulate) {
    if (!whole)
      for (int r = 0; r < MR; ++r)
        for (std::size_t j = 0; j < cols; ++j) tile[r][j] = c[r * ldc + static_cast<std::ptrdiff_t>(j)];
    for (int r = 0; r < MR; ++r)
      for (int v = 0; v < NV; ++v) acc[r][v] = whole ? vload<V>(c + r * ldc + W * v) : vload<V>(&tile[r][W * v]);
  } else {
    for (int r = 0; r < MR; ++r)
      for (int v = 0; v < NV; ++v) acc[r][v] = V{} + 0.0;
  }
  for (std::size_t p = 0; p < kb; ++p) {
    const double* bp = b + static_cast<std::ptrdiff_t>(p) * ldb;
    V bv[NV];
    for (int v = 0; v < NV; ++v) bv[v] = vload<V>(bp + W * v);
    const double* ap = a + static_cast<std::ptrdiff_t>(p) * acs;
    for (int r = 0; r < MR; ++r) {
      const V x = vsplat<V>(ap[r * ars]);  // A's element in every lane
      for (int v = 0; v < NV; ++v) acc[r][v] = acc_add<L>(acc[r][v], acc_mul<L>(x, bv[v]));
    }
  }
  if (whole) {
    for (int r = 0; r < MR; ++r)
      for (int v = 0; v < NV; ++v) vstore(c + r * ldc + W * v, acc[r][v]);
  } else {
    for (int r = 0; r < MR; ++r)
      for (int v = 0; v < NV; ++v) vstore(&tile[r][W * v], acc[r][v]);
    for (int r = 0; r < MR; ++r)
      for (std::size_t j = 0; j < cols; ++j) c[r * ldc + static_cast<std::ptrdiff_t>(j)] = tile[r][j];
  }
}

}  // namespace

double dot_seq(const double* a, std::ptrdiff_t sa, const double* b, std::ptrdiff_t sb, std::size_t n,
               double start) {
  return ascending_sum(a, n, sa, start, Term::TimesWeight, b, sb);
}

namespace {

// Every row of C against one panel of B, in tiles of MR rows and NV vectors
// (a width covering `cols`). The AVX-512 build takes eight rows per tile,
// the others two, or one where NV vectors of two lanes fill the registers.
// (Plain templates, not lambdas: a lambda would be compiled without its
// caller's target.)
template <cpu::Level L, class V, int NV>
TV_INLINE void panel_rows(const MatView& a, const double* panel, std::size_t k, double* cq, std::ptrdiff_t ldc,
                          std::size_t cols) noexcept {
  const std::size_t m = a.rows;
  const std::ptrdiff_t ars = a.rs, acs = a.cs;
  std::size_t i = 0;
  auto at = [&](std::size_t r) { return static_cast<std::ptrdiff_t>(r); };
  if constexpr (L == cpu::Level::avx512) {
    for (; i + 8 <= m; i += 8)
      micro<L, V, 8, NV, false>(a.p + at(i) * ars, ars, acs, panel, kPanel, k, cq + at(i) * ldc, ldc, cols);
    for (; i + 4 <= m; i += 4)
      micro<L, V, 4, NV, false>(a.p + at(i) * ars, ars, acs, panel, kPanel, k, cq + at(i) * ldc, ldc, cols);
  } else if constexpr (NV <= 4) {
    for (; i + 2 <= m; i += 2)
      micro<L, V, 2, NV, false>(a.p + at(i) * ars, ars, acs, panel, kPanel, k, cq + at(i) * ldc, ldc, cols);
  }
  for (; i < m; ++i)
    micro<L, V, 1, NV, false>(a.p + at(i) * ars, ars, acs, panel, kPanel, k, cq + at(i) * ldc, ldc, cols);
}

// One panel of B against the rows of A, in tiles as wide as the panel needs:
// 16, 12, 8 or 4 columns in vectors of V (the baseline's registers hold two
// lanes, AVX2's four).
template <cpu::Level L, class V>
TV_INLINE void panel_rows_by_width(const MatView& a, const double* panel, std::size_t k, double* cq,
                                   std::ptrdiff_t ldc, std::size_t cols) noexcept {
  constexpr int W = static_cast<int>(kLanes<V>);
  if (cols > 12)
    panel_rows<L, V, 16 / W>(a, panel, k, cq, ldc, cols);
  else if (cols > 8)
    panel_rows<L, V, 12 / W>(a, panel, k, cq, ldc, cols);
  else if (cols > 4)
    panel_rows<L, V, 8 / W>(a, panel, k, cq, ldc, cols);
  else
    panel_rows<L, V, 4 / W>(a, panel, k, cq, ldc, cols);
}

template <cpu::Level L>
TV_INLINE void panel_all_rows(const MatView& a, const double* panel, std::size_t k, double* cq, std::ptrdiff_t ldc,
                              std::size_t cols) noexcept {
  if constexpr (L == cpu::Level::avx512) {
    if (cols > 8)
      panel_rows<L, v8d, 2>(a, panel, k, cq, ldc, cols);
    else if (cols > 4)
      panel_rows<L, v8d, 1>(a, panel, k, cq, ldc, cols);
    else
      panel_rows<L, v4d, 1>(a, panel, k, cq, ldc, cols);
  } else if constexpr (L == cpu::Level::baseline) {
    panel_rows_by_width<L, v2d>(a, panel, k, cq, ldc, cols);
  } else {
    panel_rows_by_width<L, v4d>(a, panel, k, cq, ldc, cols);
  }
}

// Panel by panel of B (kept in cache), every row of A against it.
template <cpu::Level L>
TV_INLINE void gemm_fixed_body(const MatView& a, const PackedB& b, double* c, std::ptrdiff_t ldc) noexcept {
  const std::size_t m = a.rows, k = a.cols, n = b.n;
  if (m == 0 || n == 0) return;
  if (k == 0) {
    for (std::size_t i = 0; i < m; ++i) std::fill_n(c + static_cast<std::ptrdiff_t>(i) * ldc, n, 0.0);
    return;
  }
  const std::size_t panels = (n + kPanel - 1) / kPanel;
  for (std::size_t q = 0; q < panels; ++q) {
    const double* panel = b.data.data() + q * k * kPanel;
    const std::size_t cols = std::min(kPanel, n - q * kPanel);
    panel_all_rows<L>(a, panel, k, c + q * kPanel, ldc, cols);
  }
}

TV_TARGET_AVX512 void gemm_fixed_avx512(const MatView& a, const PackedB& b, double* c, std::ptrdiff_t ldc) noexcept {
  gemm_fixed_body<cpu::Level::avx512>(a, b, c, ldc);
}
TV_TARGET_AVX2 void gemm_fixed_avx2(const MatView& a, const PackedB& b, double* c, std::ptrdiff_t ldc) noexcept {
  gemm_fixed_body<cpu::Level::avx2>(a, b, c, ldc);
}
void gemm_fixed_base(const MatView& a, const PackedB& b, double* c, std::ptrdiff_t ldc) noexcept {
  gemm_fixed_body<cpu::Level::baseline>(a, b, c, ldc);
}

// One panel against a band of rows (a larger product, between two reports).
TV_TARGET_AVX512 void panel_avx512(const MatView& a, const double* panel, std::size_t k, double* cq,
                                   std::ptrdiff_t ldc, std::size_t cols) noexcept {
  panel_all_rows<cpu::Level::avx512>(a, panel, k, cq, ldc, cols);
}
TV_TARGET_AVX2 void panel_avx2(const MatView& a, const double* panel, std::size_t k, double* cq, std::ptrdiff_t ldc,
                               std::size_t cols) noexcept {
  panel_all_rows<cpu::Level::avx2>(a, panel, k, cq, ldc, cols);
}
void panel_base(const MatView& a, const double* panel, std::size_t k, double* cq, std::ptrdiff_t ldc,
                std::size_t cols) noexcept {
  panel_all_rows<cpu::Level::baseline>(a, panel, k, cq, ldc, cols);
}

}  // namespace

void gemm_fixed(const MatView& a, const PackedB& b, double* c, std::ptrdiff_t ldc) noexcept {
  cpu::pick(gemm_fixed_base, gemm_fixed_avx2, gemm_fixed_avx512)(a, b, c, ldc);
}

// Panel by panel, a band of rows between two reports (each output is its own
// sum: bands change no bit).
void gemm_fixed(const MatView& a, const PackedB& b, double* c, std::ptrdiff_t ldc, Meter& meter) {
  const std::size_t m = a.rows, k = a.cols, n = b.n;
  if (one_band(m, k)) {
    gemm_fixed(a, b, c, ldc);
    meter.step(m * k * n);
    return;
  }
  const auto rows_by_panel = cpu::pick(panel_base, panel_avx2, panel_avx512);
  const std::size_t panels = (n + kPanel - 1) / kPanel;
  const std::size_t band = std::max<std::size_t>(kBandWork / (k * kPanel) / 8 * 8, 8);  // whole tiles
  for (std::size_t q = 0; q < panels; ++q) {
    const double* panel = b.data.data() + q * k * kPanel;
    const std::size_t cols = std::min(kPanel, n - q * kPanel);
    double* cq = c + q * kPanel;
    for (std::size_t i = 0; i < m;) {
      const std::size_t rows = std::min(band, m - i);
      const auto at = static_cast<std::ptrdiff_t>(i);
      rows_by_panel(MatView{a.p + at * a.rs, rows, k, a.rs, a.cs}, panel, k, cq + at * ldc, ldc, cols);
      meter.step(rows * k * cols);
      i += rows;
    }
  }
}

namespace {

// Tiles of MR rows by NV vectors (C columns, the width gram_width() gives)
// from the diagonal's tile rightwards, row block by row block; the rows of x
// are the kb terms of every sum, and entry (r, c) takes x_r * x_c (A's
// element, of the row, first). Each band of MR rows is reported once done.
template <cpu::Level L, class V, int MR, int NV>
TV_INLINE void gram_body(const double* x, std::size_t kp, std::size_t tn, double* acc, Meter& meter) {
  constexpr std::size_t C = NV * kLanes<V>;
  const std::ptrdiff_t ld = static_cast<std::ptrdiff_t>(kp);
  for (std::size_t r0 = 0; r0 < kp; r0 += MR) {
    for (std::size_t c0 = r0 / C * C; c0 < kp; c0 += C)
      micro<L, V, MR, NV, true>(x + r0, 1, ld, x + c0, ld, tn, acc + r0 * kp + c0, ld, C);
    meter.step(MR * (kp - r0 / C * C) * tn);
  }
}

void gram_base(const double* x, std::size_t kp, std::size_t tn, double* acc, Meter& meter) {
  gram_body<cpu::Level::baseline, v2d, 2, 4>(x, kp, tn, acc, meter);
}
TV_TARGET_AVX2 void gram_avx2(const double* x, std::size_t kp, std::size_t tn, double* acc, Meter& meter) {
  gram_body<cpu::Level::avx2, v4d, 4, 2>(x, kp, tn, acc, meter);
}
TV_TARGET_AVX512 void gram_avx512(const double* x, std::size_t kp, std::size_t tn, double* acc, Meter& meter) {
  gram_body<cpu::Level::avx512, v8d, 4, 2>(x, kp, tn, acc, meter);
}

}  // namespace

std::size_t gram_width() noexcept { return cpu::pick<std::size_t>(8, 8, 16); }

void gram_update(const double* x, std::size_t kp, std::size_t tn, double* acc, Meter& meter) {
  TV_ASSERT(kp % gram_width() == 0);
  cpu::pick(gram_base, gram_avx2, gram_avx512)(x, kp, tn, acc, meter);
}

PackedB pack_panels(const MatView& b) {
  PackedB out;
  out.k = b.rows;
  out.n = b.cols;
  const std::size_t panels = (b.cols + kPanel - 1) / kPanel;
  out.data = Buffer::uninit(panels * b.rows * kPanel);
  double* o = out.data.data();
  for (std::size_t q = 0; q < panels; ++q) {
    const std::size_t j0 = q * kPanel;
    const std::size_t cols = std::min(kPanel, b.cols - j0);
    for (std::size_t p = 0; p < b.rows; ++p, o += kPanel) {
      const double* row = b.p + static_cast<std::ptrdiff_t>(p) * b.rs + static_cast<std::ptrdiff_t>(j0) * b.cs;
      if (b.cs == 1) {
        std::memcpy(o, row, cols * sizeof(double));
      } else {
        for (std::size_t j = 0; j < cols; ++j) o[j] = row[static_cast<std::ptrdiff_t>(j) * b.cs];
      }
      for (std::size_t j = cols; j < kPanel; ++j) o[j] = 0.0;
    }
  }
  return out;
}

namespace {

constexpr std::int64_t kBlasLimit = std::int64_t(1) << 31;

struct BlasMat {
  CBLAS_TRANSPOSE tr;
  blasint ld;
  const double* p;
};

// The view as a row-major BLAS operand: positive steps, unit step along one
// axis, the other step no smaller than that axis's length, all below 2^31.
bool as_blas(const MatView& v, BlasMat& out) noexcept {
  if (v.rows >= static_cast<std::size_t>(kBlasLimit) || v.cols >= static_cast<std::size_t>(kBlasLimit)) return false;
  if (v.rs <= 0 || v.cs <= 0 || v.rs >= kBlasLimit || v.cs >= kBlasLimit) return false;
  if (v.cs == 1 && v.rs >= static_cast<std::ptrdiff_t>(v.cols)) {
    out = {CblasNoTrans, static_cast<blasint>(v.rs), v.p};
    return true;
  }
  if (v.rs == 1 && v.cs >= static_cast<std::ptrdiff_t>(v.rows)) {
    out = {CblasTrans, static_cast<blasint>(v.cs), v.p};
    return true;
  }
  return false;
}

// A row-major copy of a view.
Buffer row_major_copy(const MatView& m) {
  Buffer out = Buffer::uninit(m.rows * m.cols);
  const std::size_t shape[2] = {m.rows, m.cols};
  const std::ptrdiff_t strides[2] = {m.rs, m.cs};
  strided::row_major_copy(m.p, shape, strides, out.data());
  return out;
}

// The BLAS library runs its products on threads of its own, as many as it
// found processors unless its own settings say fewer: before the first
// product it is told to use no more than the pool has (TREVASK_NUM_THREADS
// caps both), never more than it had. Called inside a BlasCall, so no fork
// meets it half done.
void cap_blas_threads() {
  static std::once_flag once;
  std::call_once(once, [] {
    const std::size_t pool_threads = pool::thread_count();
    const int own = openblas_get_num_threads();
    if (own > 0 && static_cast<std::size_t>(own) > pool_threads)
      openblas_set_num_threads(static_cast<int>(pool_threads));
  });
}

// Our own product for small matrices: both operands copied to the stack,
// then each row of C accumulated across its columns (independent sums), in
// micro's operand order. Built once, at the baseline.
constexpr cpu::Level kBase = cpu::Level::baseline;

template <int M, int K, int N>
void tiny_fixed(const MatView& a, const MatView& b, double* c, std::ptrdiff_t crs, std::ptrdiff_t ccs) noexcept {
  double A[M][K], B[K][N];
  for (int i = 0; i < M; ++i)
    for (int p = 0; p < K; ++p) A[i][p] = a.at(i, p);
  for (int p = 0; p < K; ++p)
    for (int j = 0; j < N; ++j) B[p][j] = b.at(p, j);
  for (int i = 0; i < M; ++i) {
    double acc[N];
    for (int j = 0; j < N; ++j) acc[j] = 0.0;
    for (int p = 0; p < K; ++p)
      for (int j = 0; j < N; ++j) acc[j] = acc_add<kBase>(acc[j], acc_mul<kBase>(A[i][p], B[p][j]));
    for (int j = 0; j < N; ++j) c[i * crs + j * ccs] = acc[j];
  }
}

void small_gemm(const MatView& a, const MatView& b, double* c, std::ptrdiff_t crs, std::ptrdiff_t ccs) noexcept {
  const std::size_t m = a.rows, k = a.cols, n = b.cols;
  if (m == k && k == n) {
    switch (m) {
      case 2: return tiny_fixed<2, 2, 2>(a, b, c, crs, ccs);
      case 3: return tiny_fixed<3, 3, 3>(a, b, c, crs, ccs);
      case 4: return tiny_fixed<4, 4, 4>(a, b, c, crs, ccs);
      case 5: return tiny_fixed<5, 5, 5>(a, b, c, crs, ccs);
      case 6: return tiny_fixed<6, 6, 6>(a, b, c, crs, ccs);
      case 7: return tiny_fixed<7, 7, 7>(a, b, c, crs, ccs);
      default: break;
    }
  }
  double A[7][7], B[7][7];
  for (std::size_t i = 0; i < m; ++i)
    for (std::size_t p = 0; p < k; ++p) A[i][p] = a.at(i, p);
  for (std::size_t p = 0; p < k; ++p)
    for (std::size_t j = 0; j < n; ++j) B[p][j] = b.at(p, j);
  for (std::size_t i = 0; i < m; ++i) {
    double acc[7] = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
    for (std::size_t p = 0; p < k; ++p) {
      const double x = A[i][p];
      for (std::size_t j = 0; j < n; ++j) acc[j] = acc_add<kBase>(acc[j], acc_mul<kBase>(x, B[p][j]));
    }
    for (std::size_t j = 0; j < n; ++j)
      c[static_cast<std::ptrdiff_t>(i) * crs + static_cast<std::ptrdiff_t>(j) * ccs] = acc[j];
  }
}

}  // namespace

void gemm_any(const MatView& a, const MatView& b, double* c, std::ptrdiff_t crs, std::ptrdiff_t ccs,
              Interrupt& interrupt) {
  const std::size_t m = a.rows, k = a.cols, n = b.cols;
  if (m == 0 || n == 0) return;
  if (k == 0) {
    for (std::size_t i = 0; i < m; ++i)
      for (std::size_t j = 0; j < n; ++j)
        c[static_cast<std::ptrdiff_t>(i) * crs + static_cast<std::ptrdiff_t>(j) * ccs] = 0.0;
    return;
  }
  if (std::max({m, k, n}) <= 7) {
    small_gemm(a, b, c, crs, ccs);
    return;
  }
  // C is ours: row-major (ccs == 1) or column-major (crs == 1). A column-major
  // C is the row-major transpose of B^T A^T.
  const bool row_c = ccs == 1;
  const MatView x = row_c ? a : b.t();
  const MatView y = row_c ? b : a.t();
  const std::size_t rows = row_c ? m : n, cols = row_c ? n : m;
  const std::ptrdiff_t ldc = row_c ? crs : ccs;
  const bool fits = rows < static_cast<std::size_t>(kBlasLimit) && cols < static_cast<std::size_t>(kBlasLimit) &&
                    k < static_cast<std::size_t>(kBlasLimit) && ldc < kBlasLimit;
  if (!fits) {
    // Beyond BLAS's index range: our own product.
    Meter meter(interrupt);
    gemm_fixed(x, pack_panels(y), c, ldc, meter);
    return;
  }
  Buffer px, py;
  BlasMat bx, by;
  if (!as_blas(x, bx)) {
    px = row_major_copy(x);
    bx = {CblasNoTrans, static_cast<blasint>(x.cols), px.data()};
  }
  if (!as_blas(y, by)) {
    py = row_major_copy(y);
    by = {CblasNoTrans, static_cast<blasint>(y.cols), py.data()};
  }
  process::BlasCall call;
  cap_blas_threads();
  cblas_dgemm(CblasRowMajor, bx.tr, by.tr, static_cast<blasint>(rows), static_cast<blasint>(cols),
              static_cast<blasint>(k), 1.0, bx.p, bx.ld, by.p, by.ld, 0.0, c, static_cast<blasint>(ldc));
}

}  // namespace trevask::linalg
