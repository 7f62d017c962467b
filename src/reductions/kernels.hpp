// Reduction kernels over strided views: the pairwise sum (the first of the
// summation orders of core/lanes.hpp) with its pool split, where the pool may
// cut the lanes of an axis, and the sequential folds of lanes (the third).
// The views and their walks are core/lanes.hpp's. Interpreter-free.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/cpu.hpp"
#include "core/lanes.hpp"
#include "core/ndarray.hpp"
#include "core/ordered.hpp"
#include "core/pool.hpp"
#include "reductions/simd.hpp"

namespace trevask::reductions {

// ---------------------------------------------------------------------------
// The sum of a run of elements, in one fixed order that depends only on the
// run's length: runs above kPairBlock are split in two (the first half a
// multiple of 16 elements) and the halves added; shorter runs are summed by
// simd::sum16 (sixteen accumulators). The order never depends on the address,
// the alignment, the stride or the thread count. With a mean m, the squared
// deviations (x - m)^2 are summed instead. Every join of two halves, here, in
// lanes_run_sum and in the pool's join_tree, is simd::add_halves: the left
// half first, so of two NaN operands a join passes on the left one whichever
// path (and thread count) reaches it. Whole-array sums of a
// gap-free array take this order over its memory; sums along an axis take it
// over each lane in lane order (lanes_run_sum), whatever the layout.
//
// Error bound. Inside a block of b <= kPairBlock elements an element meets at
// most (b div 16) - 1 roundings in its accumulator (the first addition, to
// +0.0, is exact), 4 in the fold and (b mod 16) in the tail: at most 145.
// Each halving adds one, and a run of n > kPairBlock elements is halved at
// most L = ceil(log2(n / 2032)) times on any path (L = 0 for shorter runs).
// So with d = 145 + L and u = 2^-53, the computed sum s of x_1 .. x_n obeys
//   |s - sum x_i| <= (d u / (1 - d u)) * sum |x_i|,
// and for values of one sign s is accurate to within d + 1 ulp of the exact
// sum: 155 ulp for a million elements, 165 for a billion. Typical errors,
// whose signs vary, are far smaller.

inline constexpr std::size_t kPairBlock = 2048;

inline double run_sum(const double* p, std::size_t n, std::ptrdiff_t st) {
  if (n <= kPairBlock) return st == 1 ? simd::sum16(p, n) : simd::sum16_strided(p, n, st);
  const std::size_t half = (n / 2) & ~std::size_t(15);
  const double left = run_sum(p, half, st);  // first: memory is read in order
  return simd::add_halves(left, run_sum(p + static_cast<std::ptrdiff_t>(half) * st, n - half, st));
}

inline double run_sqdev(const double* p, std::size_t n, std::ptrdiff_t st, double m) {
  if (n <= kPairBlock) return st == 1 ? simd::sqdev16(p, n, m) : simd::sqdev16_strided(p, n, st, m);
  const std::size_t half = (n / 2) & ~std::size_t(15);
  const double left = run_sqdev(p, half, st, m);
  return simd::add_halves(left, run_sqdev(p + static_cast<std::ptrdiff_t>(half) * st, n - half, st, m));
}

// run_sum's tree cut for the pool. Every node longer than `piece` (at least
// kPairBlock) is split as run_sum splits it; the nodes of at most `piece`
// elements met first on the way down are the pieces, in order. A piece's
// run_sum is its subtree's value, and join_tree adds the pieces' sums back
// together as run_sum adds its halves, so the result never depends on
// `piece` (nor on the thread count it is chosen from).
struct TreeNode {
  std::size_t off, len;
};

inline void cut_tree(std::size_t off, std::size_t n, std::size_t piece, std::vector<TreeNode>& out) {
  TV_ASSERT(piece >= kPairBlock);
  if (n <= piece) {
    out.push_back({off, n});
    return;
  }
  const std::size_t half = (n / 2) & ~std::size_t(15);
  cut_tree(off, half, piece, out);
  cut_tree(off + half, n - half, piece, out);
}

// The sums s[0], s[step], s[2 * step], ... of the pieces of cut_tree(0, n,
// piece) joined in the tree's order; s is left past the last one read.
inline double join_tree(std::size_t n, std::size_t piece, const double*& s, std::size_t step) {
  if (n <= piece) {
    const double v = *s;
    s += step;
    return v;
  }
  const std::size_t half = (n / 2) & ~std::size_t(15);
  const double left = join_tree(half, piece, s, step);
  const double right = join_tree(n - half, piece, s, step);
  return simd::add_halves(left, right);
}

// run_sum of m runs of n elements at once, the tree's pieces on the pool:
// leaf(off, len, sums) writes sums[0..m) = run_sum of elements [off, off +
// len) of each run; out[j] gets run_sum of run j, bit for bit.
template <class Leaf>
void pooled_tree(std::size_t n, std::size_t m, std::size_t piece, Leaf&& leaf, double* out) {
  std::vector<TreeNode> nodes;
  cut_tree(0, n, piece, nodes);
  Buffer sums = Buffer::uninit(nodes.size() * m);
  double* s = sums.data();
  pool::parallel_for(nodes.size(), pool::whole_units(1), [&](std::size_t b, std::size_t e) {
    for (std::size_t i = b; i < e; ++i) leaf(nodes[i].off, nodes[i].len, s + i * m);
  });
  for (std::size_t j = 0; j < m; ++j) {
    const double* q = s + j;
    out[j] = join_tree(n, piece, q, m);
  }
}

// run_sum of m lanes read side by side: lane j's element k at q[k*sk + j*t].
// out[j] gets, bit for bit, run_sum of lane j: the same split by length (the
// halves independent, written to disjoint places), each block summed by
// simd::lanes_sum16 for all m lanes at once, for a strip of `width` lanes
// (m <= width: the lanes may be part of it, see lanes_sum16). `acc` holds
// 16 * m doubles and `halves` m * lanes_sum_depth(n).
inline std::size_t lanes_sum_depth(std::size_t n) {
  std::size_t d = 0;
  for (; n > kPairBlock; ++d) n -= (n / 2) & ~std::size_t(15);  // the longer half
  return d;
}

inline void lanes_run_sum(const double* q, std::size_t n, std::ptrdiff_t sk, std::ptrdiff_t t, std::size_t m,
                          std::size_t width, double* out, double* acc, double* halves) {
  if (n <= kPairBlock) {
    simd::lanes_sum16(q, n, sk, t, m, width, acc, out);
    return;
  }
  const std::size_t half = (n / 2) & ~std::size_t(15);
  double* right = halves;
  lanes_run_sum(q, half, sk, t, m, width, out, acc, halves + m);
  lanes_run_sum(q + static_cast<std::ptrdiff_t>(half) * sk, n - half, sk, t, m, width, right, acc, halves + m);
  for (std::size_t j = 0; j < m; ++j) out[j] = simd::add_halves(out[j], right[j]);
}

// ---------------------------------------------------------------------------
// The lanes of an axis (AxisView, core/lanes.hpp) on the pool

// Where the pool may cut the lanes of a view (parallel_lanes). Lanes read
// side by side are walked by vector loops along each row of lanes: cuts at
// multiples of pool::kPieceAlign lanes into a row keep every lane's place in
// the loops; the sums (sum_lanes, also under var) keep a row of at most 128
// lanes whole, as they may read it as one block (simd::lanes_sum16). Lanes
// read on their own may be cut anywhere: a sum takes each lane alone, and
// the folds (fold_lanes) treat a lane alike in any of their chains
// (lane_step).
inline LaneCuts sum_cuts(const AxisView& v) {
  if (v.lane_major) return LaneCuts{};
  return LaneCuts{v.L, v.L <= 128 ? v.L : pool::kPieceAlign};
}
inline LaneCuts fold_cuts(const AxisView& v) { return v.lane_major ? LaneCuts{} : LaneCuts{v.L, pool::kPieceAlign}; }

// Sequential folds of lanes: out[o] = step(...step(init, x0)..., x(n-1)), the
// lane's elements taken strictly in order (SqDev: a + (x - means[o])^2).
// Sums along an axis take run_sum's order instead (lanes_run_sum).
enum class Fold { Mul, Max, Min, SqDev };

// The steps, one lane (double) or two side by side (v2d), with the
// accumulator a first (acc_add, acc_mul; compiled here once, at the
// baseline): of two NaNs the accumulator's passes on, in every loop and
// vector slot the step is compiled into. A lane's bits then never depend on
// the lanes folded beside it, so the pool may cut these lanes anywhere
// (fold_cuts). Extremes only choose.
template <Fold F, class T>
inline T lane_step(T a, T x, T m) {
  constexpr cpu::Level L = cpu::Level::baseline;
  if constexpr (F == Fold::Max) return x > a ? x : a;
  if constexpr (F == Fold::Min) return x < a ? x : a;
  if constexpr (F == Fold::Mul) return acc_mul<L>(a, x);
  if constexpr (F == Fold::SqDev) {
    const T d = x - m;
    return acc_add<L>(a, d * d);
  }
}

// One row of lanes side by side: w[j] = step(w[j], r[j * t]).
template <Fold F>
inline void fold_row(double* w, const double* r, std::ptrdiff_t t, std::size_t m, const double* means) {
  if (t == 1) {
    if constexpr (F == Fold::Mul) simd::row_mul(w, r, m);
    if constexpr (F == Fold::Max) simd::row_max(w, r, m);
    if constexpr (F == Fold::Min) simd::row_min(w, r, m);
    if constexpr (F == Fold::SqDev) simd::row_sqdev(w, r, means, m);
    return;
  }
  for (std::size_t j = 0; j < m; ++j)
    w[j] = lane_step<F, double>(w[j], r[static_cast<std::ptrdiff_t>(j) * t], F == Fold::SqDev ? means[j] : 0.0);
}

// The folds of the lanes [b, e) into out[b..e). Neighbouring lanes are folded
// side by side when that reads memory better; each lane's order never
// changes, so both ways give the same bits.
template <Fold F>
void fold_lanes(const AxisView& v, std::size_t b, std::size_t e, double* out, double init,
                const double* means = nullptr) {
  for_each_run(v, b, e, [&](std::size_t o, std::ptrdiff_t base, std::size_t len) {
    const double* q = v.first + base;
    const std::size_t n = v.n;
    const std::ptrdiff_t sk = v.sk, t = v.t;
    auto mean = [&](std::size_t lane) { return F == Fold::SqDev ? means[lane] : 0.0; };
    if (v.lane_major) {
      if constexpr (F == Fold::Max || F == Fold::Min) {
        if (sk == 1) {
          // the extreme by vector compare-and-select; of zeros, the sequential
          // fold keeps the lane's first one
          for (std::size_t j = 0; j < len; ++j) {
            const double* r = q + static_cast<std::ptrdiff_t>(j) * t;
            double a = F == Fold::Max ? simd::fold_max(r, n, init) : simd::fold_min(r, n, init);
            if (a == 0.0) {
              std::size_t k = 0;
              while (!(r[k] == 0.0)) ++k;
              a = r[k];
            }
            out[o + j] = a;
          }
          return;
        }
      }
      std::size_t j = 0;
      for (; j + 4 <= len; j += 4) {  // four independent chains, two to a vector
        const double* q0 = q + static_cast<std::ptrdiff_t>(j) * t;
        v2d a01 = {init, init}, a23 = a01;
        const v2d m01 = {mean(o + j), mean(o + j + 1)}, m23 = {mean(o + j + 2), mean(o + j + 3)};
        std::size_t k = 0;
        for (; k + 2 <= n; k += 2) {  // two elements of each lane a round
          const double* r = q0 + static_cast<std::ptrdiff_t>(k) * sk;
          const double* s = r + sk;
          const v2d x01 = {r[0], r[t]}, x23 = {r[2 * t], r[3 * t]};
          const v2d y01 = {s[0], s[t]}, y23 = {s[2 * t], s[3 * t]};
          a01 = lane_step<F>(a01, x01, m01);
          a23 = lane_step<F>(a23, x23, m23);
          a01 = lane_step<F>(a01, y01, m01);
          a23 = lane_step<F>(a23, y23, m23);
        }
        if (k < n) {
          const double* r = q0 + static_cast<std::ptrdiff_t>(k) * sk;
          const v2d x01 = {r[0], r[t]}, x23 = {r[2 * t], r[3 * t]};
          a01 = lane_step<F>(a01, x01, m01);
          a23 = lane_step<F>(a23, x23, m23);
        }
        out[o + j] = a01[0];
        out[o + j + 1] = a01[1];
        out[o + j + 2] = a23[0];
        out[o + j + 3] = a23[1];
      }
      for (; j < len; ++j) {
        const double* r = q + static_cast<std::ptrdiff_t>(j) * t;
        const double m = mean(o + j);
        double a = init;
        std::size_t k = 0;
        if constexpr (F == Fold::SqDev) {
          // two squared deviations at a time, added one by one
          const v2d mm = {m, m};
          for (; k + 2 <= n; k += 2) {
            const v2d x = {r[static_cast<std::ptrdiff_t>(k) * sk], r[static_cast<std::ptrdiff_t>(k + 1) * sk]};
            const v2d d = x - mm;
            const v2d dd = d * d;
            a = acc_add<cpu::Level::baseline>(a, dd[0]);
            a = acc_add<cpu::Level::baseline>(a, dd[1]);
          }
        }
        for (; k < n; ++k) a = lane_step<F, double>(a, r[static_cast<std::ptrdiff_t>(k) * sk], m);
        out[o + j] = a;
      }
      return;
    }
    // side by side, in chunks that stay in cache
    constexpr std::size_t kChunk = 2048;
    for (std::size_t c = 0; c < len; c += kChunk) {
      const std::size_t m = std::min(kChunk, len - c);
      double* w = out + o + c;
      for (std::size_t jj = 0; jj < m; ++jj) w[jj] = init;
      const double* qc = q + static_cast<std::ptrdiff_t>(c) * t;
      const double* mc = F == Fold::SqDev ? means + o + c : nullptr;
      for (std::size_t k = 0; k < n; ++k) fold_row<F>(w, qc + static_cast<std::ptrdiff_t>(k) * sk, t, m, mc);
    }
  });
}

}  // namespace trevask::reductions
