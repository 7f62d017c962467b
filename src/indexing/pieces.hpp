// Gathers, scatters and compactions of the indexing code on the worker pool.
// Every result is the one the sequential pass gives: gathers write disjoint
// output positions, compactions write each piece's selected elements at the
// place its predecessors' counts give, and scatters whose order matters are
// grouped by destination with each group kept in index order (put).
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <vector>

#include "core/buffer.hpp"
#include "core/ndarray.hpp"
#include "core/pool.hpp"

namespace trevask::indexing {

// f(begin, end) over [0, n) on the pool, split as gathers are (work of at
// most kGatherSplit.serial indices on the calling thread).
template <class F>
inline void gather_for(std::size_t n, F&& f) {
  pool::parallel_for(n, pool::kGatherSplit, f);
}

// Whether pred(begin, end) holds for every piece of [0, n); pieces stop
// looking once one piece has failed (the answer does not depend on which).
template <class Pred>
inline bool all_pieces(std::size_t n, Pred&& pred) {
  std::atomic<bool> ok{true};
  gather_for(n, [&](std::size_t b, std::size_t e) {
    if (ok.load(std::memory_order_relaxed) && !pred(b, e)) ok.store(false, std::memory_order_relaxed);
  });
  return ok.load(std::memory_order_relaxed);
}

// The branch-free compaction of positions [lo, hi) into o: o[k] = x(j), and
// k counts on when sel(j); returns k. A store lands at o[k] before the test,
// so nothing is stored at o[cap] or beyond only if the loop stops there: it
// does when cap is below hi - lo (cap is then the count of selected).
template <class X, class Sel>
inline std::size_t compact_run(std::size_t lo, std::size_t hi, double* o, std::size_t cap, X&& x, Sel&& sel) {
  std::size_t k = 0;
  if (cap >= hi - lo) {
    for (std::size_t j = lo; j < hi; ++j) {
      o[k] = x(j);
      k += sel(j) ? 1 : 0;
    }
  } else {
    for (std::size_t j = lo; j < hi && k < cap; ++j) {
      o[k] = x(j);
      k += sel(j) ? 1 : 0;
    }
  }
  return k;
}

// The selected elements of positions [0, n), in order, as a 1-D array.
// count(lo, hi) gives how many of [lo, hi) are selected; write(lo, hi, o, cap)
// stores them at o[0], o[1], ... and returns their count, storing nothing at
// o[cap] or beyond (cap is their count, or n - lo for the one piece, where a
// branch-free store may use o[count] as scratch). Up to kGatherSplit.serial
// positions (or with one thread) this is one pass of `write`; above it the
// pieces are counted first, then each writes at its place.
template <class Count, class Write>
NdArray compact(std::size_t n, Count&& count, Write&& write) {
  Buffer out = Buffer::uninit(n);
  if (pool::stays_on_caller(n, pool::kGatherSplit)) {
    out.truncate(write(std::size_t(0), n, out.data(), n));
    return NdArray::vector(std::move(out));
  }
  const std::size_t per = pool::piece_length(n, {.least = pool::kGatherSplit.piece, .unit = pool::kPieceAlign});
  const std::size_t pieces = (n + per - 1) / per;
  std::vector<std::size_t> at(pieces + 1, 0);
  pool::parallel_for(pieces, pool::whole_units(1), [&](std::size_t b, std::size_t e) {
    for (std::size_t i = b; i < e; ++i) at[i + 1] = count(i * per, std::min(n, (i + 1) * per));
  });
  for (std::size_t i = 0; i < pieces; ++i) at[i + 1] += at[i];
  double* o = out.data();
  pool::parallel_for(pieces, pool::whole_units(1), [&](std::size_t b, std::size_t e) {
    for (std::size_t i = b; i < e; ++i) write(i * per, std::min(n, (i + 1) * per), o + at[i], at[i + 1] - at[i]);
  });
  out.truncate(at[pieces]);
  return NdArray::vector(std::move(out));
}

}  // namespace trevask::indexing
