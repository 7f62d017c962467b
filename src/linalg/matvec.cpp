// Matrix-vector products: out[i] = start + sum_j M_ij * v_j, every output its
// own sum, its terms taken in ascending j, each product and each sum rounded
// on its own. Outputs are independent, so blocks of them run on the pool; the
// kernels keep many sums going side by side, never reassociating one:
//
// - rows along memory (M's column step 1, row-major A in A v, a transposed
//   operand in v A): blocks of kRowBlock rows, one vector lane per row. The
//   lanes take two adjacent elements from each row and interleave them, so a
//   lane's sum takes its row's terms in order;
// - outputs adjacent in memory (M's row step 1: row-major A in v A): each
//   column of M updates a run of adjacent sums, kAdjacentColumns columns a
//   visit, in column order;
// - any other steps (a reversed row, a transposed operand read backwards):
//   eight plain sums side by side.
//
// Built for the baseline, AVX2 and AVX-512 (cpu::pick); every build performs
// the same operations on every sum (no fused multiply-add: -ffp-contract=off).
#include "linalg/matvec.hpp"

#include <algorithm>
#include <cstring>

#include "core/buffer.hpp"
#include "core/cpu.hpp"
#include "core/grains.hpp"
#include "core/pool.hpp"

#define TV_INLINE TV_VECTOR_INLINE

namespace trevask::linalg {
namespace {

// Rows summed side by side; a divisor of pool::kPieceAlign, so a piece of the
// pool starts a block where one pass over all rows would.
constexpr std::size_t kRowBlock = 16;
static_assert(pool::kPieceAlign % kRowBlock == 0);

// Adjacent sums updated a pass (16 KB, kept in the first-level cache), a
// multiple of pool::kPieceAlign for the same reason.
constexpr std::size_t kAdjacentRun = 2048;
static_assert(kAdjacentRun % pool::kPieceAlign == 0);
constexpr std::size_t kAdjacentColumns = 8;

TV_INLINE v2d load2(const double* p) noexcept { return vload<v2d>(p); }

// Elements j and j + 1 of rows r[0], r[2], ... (Odd: r[1], r[3], ...), in
// that order: two rows for a v4d, one for a v2d.
template <class V, int Odd>
TV_INLINE V row_pairs(const double* const* r, std::size_t j) noexcept {
  static_assert(kLanes<V> == 2 || kLanes<V> == 4);
  if constexpr (kLanes<V> == 2) {
    return load2(r[Odd] + j);
  } else {
    return __builtin_shufflevector(load2(r[Odd] + j), load2(r[2 + Odd] + j), 0, 1, 2, 3);
  }
}

// From the pairs of the even rows (e) and of the odd rows (o): element j of
// every row (First) or element j + 1, lane l holding row l.
template <class V, bool First>
TV_INLINE V interleave(V e, V o) noexcept {
  constexpr int s = First ? 0 : 1;
  if constexpr (kLanes<V> == 2) {
    return __builtin_shufflevector(e, o, s, 2 + s);
  } else {
    return __builtin_shufflevector(e, o, s, 4 + s, 2 + s, 6 + s);
  }
}

// One block of kRowBlock rows (r[q]: the start of row q, unit column step;
// rows past `valid` repeat a valid row and are not stored) against the
// contiguous v of length k: out[q] = start + r[q][0] * v[0] + ...
template <class V>
TV_INLINE void row_block(const double* const* r, std::size_t k, const double* v, double start, double* out,
                         std::size_t valid) noexcept {
  constexpr std::size_t W = kLanes<V>;
  constexpr std::size_t G = kRowBlock / W;
  V acc[G];
  for (std::size_t g = 0; g < G; ++g) acc[g] = vsplat<V>(start);
  std::size_t j = 0;
  for (; j + 2 <= k; j += 2) {
    const double x0 = v[j], x1 = v[j + 1];
    for (std::size_t g = 0; g < G; ++g) {
      const V e = row_pairs<V, 0>(r + g * W, j), o = row_pairs<V, 1>(r + g * W, j);
      acc[g] = acc[g] + interleave<V, true>(e, o) * x0;
      acc[g] = acc[g] + interleave<V, false>(e, o) * x1;
    }
  }
  if (j < k) {
    const double x = v[j];
    for (std::size_t g = 0; g < G; ++g) {
      V c;
      for (std::size_t l = 0; l < W; ++l) c[l] = r[g * W + l][j];
      acc[g] = acc[g] + c * x;
    }
  }
  if (valid == kRowBlock) {
    for (std::size_t g = 0; g < G; ++g) vstore(out + g * W, acc[g]);
  } else {
    double tile[kRowBlock];
    for (std::size_t g = 0; g < G; ++g) vstore(tile + g * W, acc[g]);
    std::memcpy(out, tile, valid * sizeof(double));
  }
}

// Rows [b, e) of M (unit column step) against the contiguous v.
template <class V>
TV_INLINE void rows_body(const MatView& m, const double* v, double start, double* out, std::size_t b,
                         std::size_t e) noexcept {
  const double* r[kRowBlock];
  for (std::size_t i = b; i < e; i += kRowBlock) {
    const std::size_t valid = std::min(kRowBlock, e - i);
    for (std::size_t q = 0; q < kRowBlock; ++q)
      r[q] = m.p + static_cast<std::ptrdiff_t>(i + std::min(q, valid - 1)) * m.rs;
    row_block<V>(r, m.cols, v, start, out + i, valid);
  }
}

// Outputs [b, e), adjacent in memory (M's row step 1): column j of M is the
// run m.p + j * m.cs, and every output of a run of at most kAdjacentRun takes
// column after column, kAdjacentColumns columns a visit.
template <class V>
TV_INLINE void adjacent_body(const MatView& m, const double* v, std::ptrdiff_t vs, double start, double* out,
                             std::size_t b, std::size_t e) noexcept {
  constexpr std::size_t W = kLanes<V>, C = kAdjacentColumns;
  const std::size_t k = m.cols;
  const std::ptrdiff_t cs = m.cs;
  for (std::size_t i0 = b; i0 < e; i0 += kAdjacentRun) {
    const std::size_t len = std::min(kAdjacentRun, e - i0);
    double* o = out + i0;
    std::fill_n(o, len, start);
    const double* c = m.p + static_cast<std::ptrdiff_t>(i0);
    std::size_t j = 0;
    for (; j + C <= k; j += C) {
      const double* col[C];
      double x[C];
      for (std::size_t q = 0; q < C; ++q) {
        col[q] = c + static_cast<std::ptrdiff_t>(j + q) * cs;
        x[q] = v[static_cast<std::ptrdiff_t>(j + q) * vs];
      }
      std::size_t i = 0;
      for (; i + W <= len; i += W) {
        V s = vload<V>(o + i);
        for (std::size_t q = 0; q < C; ++q) s = s + vload<V>(col[q] + i) * x[q];
        vstore(o + i, s);
      }
      for (; i < len; ++i) {
        double s = o[i];
        for (std::size_t q = 0; q < C; ++q) s = s + col[q][i] * x[q];
        o[i] = s;
      }
    }
    for (; j < k; ++j) {
      const double* cj = c + static_cast<std::ptrdiff_t>(j) * cs;
      const double x = v[static_cast<std::ptrdiff_t>(j) * vs];
      std::size_t i = 0;
      for (; i + W <= len; i += W) vstore(o + i, vload<V>(o + i) + vload<V>(cj + i) * x);
      for (; i < len; ++i) o[i] = o[i] + cj[i] * x;
    }
  }
}

void rows_base(const MatView& m, const double* v, double start, double* out, std::size_t b, std::size_t e) noexcept {
  rows_body<v2d>(m, v, start, out, b, e);
}
TV_TARGET_AVX2 void rows_avx2(const MatView& m, const double* v, double start, double* out, std::size_t b,
                              std::size_t e) noexcept {
  rows_body<v4d>(m, v, start, out, b, e);
}
// Four lanes at AVX-512 too: gathering eight rows into a lane each costs more
// shuffles than the wider arithmetic saves (the build still gains 32 registers).
TV_TARGET_AVX512 void rows_avx512(const MatView& m, const double* v, double start, double* out, std::size_t b,
                                  std::size_t e) noexcept {
  rows_body<v4d>(m, v, start, out, b, e);
}

void adjacent_base(const MatView& m, const double* v, std::ptrdiff_t vs, double start, double* out, std::size_t b,
                   std::size_t e) noexcept {
  adjacent_body<v2d>(m, v, vs, start, out, b, e);
}
TV_TARGET_AVX2 void adjacent_avx2(const MatView& m, const double* v, std::ptrdiff_t vs, double start, double* out,
                                  std::size_t b, std::size_t e) noexcept {
  adjacent_body<v4d>(m, v, vs, start, out, b, e);
}
TV_TARGET_AVX512 void adjacent_avx512(const MatView& m, const double* v, std::ptrdiff_t vs, double start, double* out,
                                      std::size_t b, std::size_t e) noexcept {
  adjacent_body<v8d>(m, v, vs, start, out, b, e);
}

// Rows [b, e) of M, any steps: eight sums side by side, then one at a time.
void strided_rows(const MatView& m, const double* v, std::ptrdiff_t vs, double start, double* out, std::size_t b,
                  std::size_t e) noexcept {
  const std::size_t k = m.cols;
  const std::ptrdiff_t rs = m.rs, cs = m.cs;
  std::size_t i = b;
  for (; i + 8 <= e; i += 8) {
    const double* r = m.p + static_cast<std::ptrdiff_t>(i) * rs;
    double s0 = start, s1 = start, s2 = start, s3 = start, s4 = start, s5 = start, s6 = start, s7 = start;
    for (std::size_t j = 0; j < k; ++j) {
      const double x = v[static_cast<std::ptrdiff_t>(j) * vs];
      const double* q = r + static_cast<std::ptrdiff_t>(j) * cs;
      s0 = s0 + q[0] * x;
      s1 = s1 + q[rs] * x;
      s2 = s2 + q[2 * rs] * x;
      s3 = s3 + q[3 * rs] * x;
      s4 = s4 + q[4 * rs] * x;
      s5 = s5 + q[5 * rs] * x;
      s6 = s6 + q[6 * rs] * x;
      s7 = s7 + q[7 * rs] * x;
    }
    out[i] = s0;
    out[i + 1] = s1;
    out[i + 2] = s2;
    out[i + 3] = s3;
    out[i + 4] = s4;
    out[i + 5] = s5;
    out[i + 6] = s6;
    out[i + 7] = s7;
  }
  for (; i < e; ++i) {
    const double* r = m.p + static_cast<std::ptrdiff_t>(i) * rs;
    double s = start;
    for (std::size_t j = 0; j < k; ++j)
      s = s + r[static_cast<std::ptrdiff_t>(j) * cs] * v[static_cast<std::ptrdiff_t>(j) * vs];
    out[i] = s;
  }
}

// The pool's split for `rows` outputs of k terms each (the grains count
// multiply-adds): pieces of at least kMatVecPiece, and long enough that each
// thread takes about kMatVecPiecesPerThread of them (the kernels stream the
// matrix: long pieces read it in long runs).
pool::Split split_for(std::size_t rows, std::size_t k) noexcept {
  const std::size_t per = std::max<std::size_t>(k, 1);
  const std::size_t share = pool::kMatVecPiecesPerThread * pool::thread_count();
  const std::size_t even = (rows + share - 1) / share;
  const std::size_t piece = std::max(pool::kMatVecPiece / per,
                                     (even + pool::kPieceAlign - 1) / pool::kPieceAlign * pool::kPieceAlign);
  return {std::max(pool::kMatVecSerial / per, piece), piece};
}

}  // namespace

void matvec_rows(const MatView& m, const double* v, std::ptrdiff_t vs, double* out, double start) {
  const std::size_t rows = m.rows, k = m.cols;
  if (rows == 0) return;
  const pool::Split split = split_for(rows, k);
  if (m.rs == 1 && rows > 1) {
    const auto kernel = cpu::pick(adjacent_base, adjacent_avx2, adjacent_avx512);
    pool::parallel_for(rows, split, [&](std::size_t b, std::size_t e) { kernel(m, v, vs, start, out, b, e); });
    return;
  }
  if (m.cs == 1 || k <= 1) {
    // The row kernel reads v contiguously.
    Buffer copy;
    const double* cv = v;
    if (vs != 1 && k > 1) {
      copy = Buffer::uninit(k);
      for (std::size_t j = 0; j < k; ++j) copy.data()[j] = v[static_cast<std::ptrdiff_t>(j) * vs];
      cv = copy.data();
    }
    const MatView u{m.p, rows, k, m.rs, 1};
    const auto kernel = cpu::pick(rows_base, rows_avx2, rows_avx512);
    pool::parallel_for(rows, split, [&](std::size_t b, std::size_t e) { kernel(u, cv, start, out, b, e); });
    return;
  }
  pool::parallel_for(rows, split, [&](std::size_t b, std::size_t e) { strided_rows(m, v, vs, start, out, b, e); });
}

}  // namespace trevask::linalg
