// Differences, gradient and trapezoidal integration: diff, gradient, trapz.
//
// diff writes its first round from the source into a new buffer and the
// further rounds between two buffers in turn, each row one element shorter.
// gradient and trapz read the flattened data once; trapz adds its terms
// strictly in element order (an ascending sum of core/lanes.hpp).
//
// The rounds of diff and gradient's interior are maps of independent elements:
// above a grain they run on the pool, each output element computed by the
// same operations wherever the range is split, so the bits never depend on
// the thread count. trapz's sum is one chain in element order and stays on
// the calling thread. The interpreter lock is held throughout; the rounds of
// diff, as many as its argument asks, can be interrupted (between rounds).
#include <algorithm>
#include <cstdint>
#include <utility>

#include "core/interrupt.hpp"
#include "core/lanes.hpp"
#include "core/ordered.hpp"
#include "core/strided.hpp"
#include "statistics/statistics.hpp"

namespace trevask::statistics {

namespace {

// One round along an axis of length L (>= 2) with `outer` blocks of L rows
// of `inner` elements: dst row (o, t) = src row (o, t + 1) - src row (o, t).
// Output elements [b, e) (row-major positions in dst); every output element
// depends only on its two sources, so a round may be split anywhere.
__attribute__((noinline)) void diff_round_range(const double* __restrict src, double* __restrict dst,
                                                std::size_t L, std::size_t inner, std::size_t b, std::size_t e) {
  const std::size_t in_block = L * inner, out_block = (L - 1) * inner;
  std::size_t o = b / out_block, j = b % out_block;
  for (std::size_t p = b; p < e; ++o, j = 0) {
    const std::size_t m = std::min(out_block - j, e - p);
    const double* s = src + o * in_block + j;
    double* d = dst + p;
    if (inner == 1) {
      for (std::size_t t = 0; t < m; ++t) d[t] = s[t + 1] - s[t];
    } else {
      for (std::size_t t = 0; t < m; ++t) d[t] = s[t + inner] - s[t];
    }
    p += m;
  }
}

void diff_round(const double* src, double* dst, std::size_t outer, std::size_t L, std::size_t inner) {
  pool::parallel_for(outer * (L - 1) * inner, pool::kDiffGrain,
                     [&](std::size_t b, std::size_t e) { diff_round_range(src, dst, L, inner, b, e); });
}

// Several rounds along contiguous rows (inner == 1) in one pass over memory:
// each chunk of a row is taken through every round in a small buffer. The
// chunk's elements are the same differences of the same values as round by
// round, wherever the chunk starts, so the result is the same.
constexpr std::size_t kFuseMaxRounds = 32;
constexpr std::size_t kFuseChunk = 1024;

// Output elements [b, e) of the fused rounds (row-major positions in dst).
__attribute__((noinline)) void diff_rows_fused_range(const double* __restrict src, double* __restrict dst,
                                                     std::size_t L, std::size_t rounds, std::size_t b, std::size_t e) {
  double buf[kFuseChunk + kFuseMaxRounds];
  const std::size_t out_len = L - rounds;
  std::size_t o = b / out_len, c = b % out_len;
  for (std::size_t p = b; p < e; ++o, c = 0) {
    const double* s = src + o * L;
    double* d = dst + o * out_len;
    const std::size_t row_end = std::min(out_len, c + (e - p));
    for (; c < row_end; c += kFuseChunk) {
      const std::size_t m = std::min(kFuseChunk, row_end - c);
      const std::size_t len = m + rounds;
      for (std::size_t t = 0; t + 1 < len; ++t) buf[t] = s[c + t + 1] - s[c + t];
      for (std::size_t r = 1; r < rounds; ++r)
        for (std::size_t t = 0; t + 1 + r < len; ++t) buf[t] = buf[t + 1] - buf[t];
      copy_run(d + c, buf, m);
      p += m;
    }
  }
}

void diff_rows_fused(const double* src, double* dst, std::size_t outer, std::size_t L, std::size_t rounds) {
  // a round's share of the work is about one subtraction an element
  const std::size_t grain = std::max<std::size_t>(pool::kDiffGrain / rounds, kFuseChunk);
  pool::parallel_for(outer * (L - rounds), grain,
                     [&](std::size_t b, std::size_t e) { diff_rows_fused_range(src, dst, L, rounds, b, e); });
}

}  // namespace

NdArray diff(const NdArray& a, std::int64_t n, std::int64_t axis_arg, Interrupt& interrupt) {
  const std::size_t axis = normalize_axis(axis_arg, a.ndim());
  if (n < 1) return NdArray::from_shape_vec(Shape(a.shape), strided::row_major_copy(a));
  const LaneGeometry g = lane_geometry(a.shape, axis);
  const std::size_t L = g.n;
  // round r meets an axis of length L - r + 1: all n rounds need n < L
  if (static_cast<std::uint64_t>(n) >= L) value_error("Cannot compute diff: axis has less than 2 elements");
  const std::size_t rounds = static_cast<std::size_t>(n);
  Shape shape(a.shape);
  shape[axis] = L - rounds;
  if (a.size() == 0) return NdArray::from_shape_vec(std::move(shape), Buffer());  // no rounds to run

  Buffer hold;
  const double* src = strided::row_major_read(a, hold);
  if (g.s == 1 && rounds > 1 && rounds <= kFuseMaxRounds) {
    Buffer out = Buffer::uninit(g.outer * (L - rounds));
    diff_rows_fused(src, out.data(), g.outer, L, rounds);
    return NdArray::from_shape_vec(std::move(shape), std::move(out));
  }
  // two buffers taking turns; round r writes g.outer * (L - r) * g.s elements
  Buffer cur = Buffer::uninit(g.outer * (L - 1) * g.s);
  diff_round(src, cur.data(), g.outer, L, g.s);
  if (rounds > 1) {
    Buffer other = Buffer::uninit(g.outer * (L - 2) * g.s);
    for (std::size_t r = 1; r < rounds; ++r) {
      diff_round(cur.data(), other.data(), g.outer, L - r, g.s);
      std::swap(cur, other);
      interrupt.step(g.outer * (L - r - 1) * g.s + 1);
    }
  }
  cur.truncate(g.outer * (L - rounds) * g.s);
  return NdArray::from_shape_vec(std::move(shape), std::move(cur));
}

namespace {

// g[i + 1] = (x[i + 2] - x[i]) * 0.5 for b <= i < e. Kept out of line, as
// are the round kernels above: inlined into the pool's piece, the loop spilled
// a register to the stack on every element and ran at half speed.
__attribute__((noinline)) void gradient_interior(const double* __restrict x, double* __restrict g, std::size_t b,
                                                 std::size_t e) {
  const double* ahead = x + 2;
  for (std::size_t i = b; i < e; ++i) g[i + 1] = (ahead[i] - x[i]) * 0.5;
}

}  // namespace

NdArray gradient(const NdArray& f) {
  const std::size_t n = f.size();
  if (n == 0) value_error("Empty array");
  if (n == 1) return NdArray::scalar(0.0);
  Buffer hold;
  const double* __restrict x = strided::row_major_read(f, hold);
  Buffer out = Buffer::uninit(n);
  double* __restrict g = out.data();
  g[0] = x[1] - x[0];
  pool::parallel_for(n - 2, pool::kDiffGrain, [&](std::size_t b, std::size_t e) { gradient_interior(x, g, b, e); });
  g[n - 1] = x[n - 1] - x[n - 2];
  return NdArray::vector(std::move(out));
}

double trapz(const NdArray& y, double dx) {
  const std::size_t n = y.size();
  if (n < 2) return 0.0;
  Buffer hold;
  const double* x = strided::row_major_read(y, hold);
  // terms ((x[i - 1] + x[i]) * 0.5) * dx in blocks (independent of one
  // another; the earlier element, then the half sum, first), added one by
  // one in order from 0.0; small blocks, so the next is made while the sum
  // of the last one is still running
  constexpr std::size_t kBlock = 64;
  constexpr cpu::Level kBase = cpu::Level::baseline;
  double term[kBlock];
  double s = 0.0;
  for (std::size_t i0 = 1; i0 < n; i0 += kBlock) {
    const std::size_t m = std::min(kBlock, n - i0);
    std::size_t j = 0;
    const v2d dx2 = {dx, dx};
    for (; j + 2 <= m; j += 2) {
      const v2d pair = acc_add<kBase>(vload<v2d>(x + i0 + j - 1), vload<v2d>(x + i0 + j));
      vstore(term + j, acc_mul<kBase>(pair * 0.5, dx2));
    }
    for (; j < m; ++j) term[j] = acc_mul<kBase>(acc_add<kBase>(x[i0 + j - 1], x[i0 + j]) * 0.5, dx);
    s = ascending_sum(term, m, 1, s);
  }
  return s;
}

}  // namespace trevask::statistics
