// Matrix-vector products: out[i] = start + M_i0 * v_0 + M_i1 * v_1 + ... (or
// v_j * M_ij), every output its own sum, its terms taken in ascending j, each
// product and each sum rounded on its own: the ascending sums of
// core/lanes.hpp (ascending_sums), whose ways read the matrix along its rows,
// across adjacent outputs or by any steps, with the same bits. Outputs are
// independent, so blocks of them run on the pool.
#include "linalg/matvec.hpp"

#include <algorithm>

#include "core/grains.hpp"
#include "core/lanes.hpp"
#include "core/pool.hpp"

namespace trevask::linalg {
namespace {

// The pool's split for `rows` outputs of k terms each (the grains count
// multiply-adds): pieces of at least kMatVecPiece, and long enough that each
// thread takes about kMatVecPiecesPerThread of them (the kernels stream the
// matrix: long pieces read it in long runs), at multiples of 64 rows (where
// the kernels' blocks of rows and runs of outputs start).
pool::Split split_for(std::size_t rows, std::size_t k) noexcept {
  const std::size_t per = std::max<std::size_t>(k, 1);
  const std::size_t piece = pool::piece_length(
      rows, {.least = pool::kMatVecPiece / per, .per_thread = pool::kMatVecPiecesPerThread, .unit = pool::kPieceAlign});
  return {std::max(pool::kMatVecSerial / per, piece), piece};
}

// Rows between two reports to a piece's meter: about Interrupt::kEvery
// multiply-adds (a fraction of a millisecond of streaming), a multiple of 64
// rows, so that a band starts where a piece of the pool could.
std::size_t band_rows(std::size_t k) noexcept {
  const std::size_t per = std::max<std::size_t>(k, 1);
  const std::size_t rows = (Interrupt::kEvery / per + pool::kPieceAlign - 1) / pool::kPieceAlign * pool::kPieceAlign;
  return std::max(rows, pool::kPieceAlign);
}

}  // namespace

void matvec_rows(const MatView& m, const double* v, std::ptrdiff_t vs, double* out, double start,
                 bool vector_first, Interrupt& interrupt) {
  const std::size_t rows = m.rows, k = m.cols;
  if (rows == 0) return;
  const SumLines s{m.p, k, m.rs, m.cs, vector_first ? Term::WeightTimes : Term::TimesWeight, v, vs};
  const std::size_t band = band_rows(k);
  pool::parallel_for(rows, split_for(rows, k), [&](std::size_t b, std::size_t e) {
    Meter meter(interrupt);
    for (std::size_t i = b; i < e;) {
      const std::size_t j = e - i > band ? i + band : e;
      ascending_sums(s, i, j, start, out);
      meter.step((j - i) * std::max<std::size_t>(k, 1));
      i = j;
    }
  });
}

}  // namespace trevask::linalg
