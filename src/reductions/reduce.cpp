// Reductions: sums, means, products, extremes and range, variance and
// standard deviation, positions of extremes, truth tests and counts, running
// sums and products (declared in reduce.hpp).
//
// Bodies read their operand where it lies (no row-major copy) and never touch
// the interpreter: the module functions sum, mean, std, var, min, max, argmin
// and argmax run them with the lock released (py/reductions.cpp).
#include "reductions/reduce.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <mutex>
#include <optional>
#include <vector>

#include "core/truth.hpp"
#include "reductions/kernels.hpp"
#include "reductions/simd.hpp"

namespace trevask::reductions {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// The sums and products built here once (no vector loop of their own) take
// the baseline's instructions, the accumulator first (acc_add, acc_mul): of
// two NaNs, the accumulator's passes on.
constexpr cpu::Level kBase = cpu::Level::baseline;

// ---------------------------------------------------------------------------
// Work on the pool
//
// Every reduction here gives the same bits whatever the split: sums keep
// run_sum's tree (its pieces summed apart and joined in the tree's order),
// extremes and counts combine pieces whose result does not depend on the
// order, and the lanes of an axis are independent. Up to the grain
// (pool::kReduceSplit) the work stays on the calling thread, in the same
// code as without the pool.

// Whether work of `elements` elements stays on the calling thread.
bool on_caller(std::size_t elements) { return pool::stays_on_caller(elements, pool::kReduceSplit); }

// Whether the lanes of v are better cut across their length, into `cuts`
// pieces each (a sum's tree, an extreme's runs), than split among the
// threads: when they are too few to keep the pool busy and fewer than the
// cuts.
bool cut_lengths(const AxisView& v, std::size_t cuts) {
  const std::size_t lane_tasks = v.outputs / v.min_task_lanes();
  return lane_tasks < cuts && pool::too_few_to_share(lane_tasks, 4);
}

// The node length at which run_sum's tree over m runs of n elements side by
// side is cut for the pool (pooled_tree), or 0 when the work stays on the
// calling thread: nodes of at least kReducePiece elements' work over the m
// runs and at least kPairBlock rows, each a whole unit of the pool.
std::size_t tree_piece(std::size_t n, std::size_t m) {
  if (m == 0 || on_caller(n * m)) return 0;
  const std::size_t piece = std::max(reductions::kPairBlock, (pool::kReducePiece + m - 1) / m);
  return piece < n ? piece : 0;
}

// Whether run(q, len) holds for some part of p[0..n): the first
// kReducePiece elements on the calling thread (an early answer costs no
// pool), the rest in pieces scanned in chunks, each piece stopping once any
// has found one.
template <class Run>
bool pooled_find(const double* p, std::size_t n, Run run) {
  if (on_caller(n)) return run(p, n);
  const std::size_t head = pool::kReducePiece;
  if (run(p, head)) return true;
  constexpr std::size_t kChunk = 8192;
  std::atomic<bool> found{false};
  pool::parallel_for(n - head, pool::kReduceSplit, [&](std::size_t b, std::size_t e) {
    for (std::size_t c = head + b; c < head + e && !found.load(std::memory_order_relaxed); c += kChunk)
      if (run(p + c, std::min(kChunk, head + e - c))) found.store(true, std::memory_order_relaxed);
  });
  return found.load();
}

// ---------------------------------------------------------------------------
// Sums

// The sum of every element, in our fixed order: a view filling one gap-free
// block is summed in memory order as one run; any other view row by row (last
// axis), the row sums added in row-major order. With a mean m, the sum of the
// squared deviations, in exactly the same order (as if summing a temporary of
// the operand's layout holding them). A large block has its tree's pieces
// summed on the pool (pooled_tree), which gives the same bits.
double total_sum(const NdArray& x, const double* mean = nullptr) {
  auto run = [mean](const double* q, std::size_t len, std::ptrdiff_t st) {
    return mean ? reductions::run_sqdev(q, len, st, *mean) : reductions::run_sum(q, len, st);
  };
  const double* p;
  std::size_t n;
  if (memory_block(x, &p, &n)) {
    if (n == 0) return 0.0;
    const std::size_t piece = tree_piece(n, 1);
    if (piece == 0) return run(p, n, 1);
    double r;
    reductions::pooled_tree(n, 1, piece, [&](std::size_t off, std::size_t len, double* s) { *s = run(p + off, len, 1); },
                     &r);
    return r;
  }
  double r = 0.0;
  for_each_row(x, [&](const double* q, std::size_t len, std::ptrdiff_t st) { r = acc_add<kBase>(r, run(q, len, st)); });
  return r;
}

// Sums of the lanes [b, e) into out: each lane summed in lane order as
// reductions::run_sum sums a run, so the bits never depend on the layout. A lane
// read on its own is summed as a run; lanes read side by side are summed
// together, in strips of kSumStrip lanes so that the accumulator rows being
// updated (a double per lane each) stay in the first-level cache; lanes
// shorter than kShortLane, whose accumulator rows are nearly all live at
// once, in strips of kShortStrip. The strips lie where they do for the
// whole row (from its start), whatever part of a row [b, e) holds, so a
// lane is summed in the same strip for every thread count (sum_cuts).
constexpr std::size_t kSumStrip = 2048;
constexpr std::size_t kShortLane = 256, kShortStrip = 512;

std::size_t sum_strip(const AxisView& v) { return v.n < kShortLane ? kShortStrip : kSumStrip; }

// f(j, m, width) for the lanes [o + j, o + j + m) of the run of outputs
// [o, o + len) (part of one row), strip by strip: each part of a strip of
// `width` lanes, the row's strips being sum_strip(v) lanes from its start
// (the last one shorter).
template <class F>
void for_each_strip(const AxisView& v, std::size_t o, std::size_t len, F&& f) {
  const std::size_t strip = sum_strip(v);
  std::size_t at = o % v.L;  // place in the row
  for (std::size_t j = 0; j < len;) {
    const std::size_t start = at - at % strip;
    const std::size_t width = std::min(strip, v.L - start);
    const std::size_t m = std::min(start + width - at, len - j);
    f(j, m, width);
    j += m;
    at += m;
  }
}

void sum_lanes(const AxisView& v, std::size_t b, std::size_t e, double* out) {
  if (v.lane_major) {
    for_each_run(v, b, e, [&](std::size_t o, std::ptrdiff_t base, std::size_t len) {
      const double* q = v.first + base;
      for (std::size_t j = 0; j < len; ++j) out[o + j] = reductions::run_sum(q + static_cast<std::ptrdiff_t>(j) * v.t, v.n, v.sk);
    });
    return;
  }
  if (b >= e) return;
  const std::size_t w = std::min({sum_strip(v), v.L, e - b});  // the most lanes of a call
  Buffer scratch = Buffer::uninit(w * (16 + reductions::lanes_sum_depth(v.n)));
  double* acc = scratch.data();
  double* halves = acc + 16 * w;
  for_each_run(v, b, e, [&](std::size_t o, std::ptrdiff_t base, std::size_t len) {
    for_each_strip(v, o, len, [&](std::size_t j, std::size_t m, std::size_t width) {
      reductions::lanes_run_sum(v.first + base + static_cast<std::ptrdiff_t>(j) * v.t, v.n, v.sk, v.t, m, width, out + o + j,
                         acc, halves);
    });
  });
}

// run_sum of m lanes side by side starting at q, part of a strip of `width`
// lanes, its tree's pieces on the pool when piece != 0 (tree_piece).
void strip_sum(const AxisView& v, const double* q, std::size_t m, std::size_t width, std::size_t piece, double* out) {
  auto leaf = [&](std::size_t off, std::size_t len, double* s) {
    Buffer scratch = Buffer::uninit(m * (16 + reductions::lanes_sum_depth(len)));
    reductions::lanes_run_sum(q + static_cast<std::ptrdiff_t>(off) * v.sk, len, v.sk, v.t, m, width, s, scratch.data(),
                       scratch.data() + 16 * m);
  };
  if (piece == 0)
    leaf(0, v.n, out);
  else
    reductions::pooled_tree(v.n, m, piece, leaf, out);
}

// Sums of every lane into out. The lanes are split among the threads when
// that gives the more pieces; few long lanes instead have their trees cut
// into pieces (pooled_tree), lane by lane or strip by strip (the strips of
// sum_lanes). Both ways give the same bits: the same blocks summed by the
// same kernels, the halves joined by the same addition.
void sum_all_lanes(const AxisView& v, double* out) {
  if (v.outputs == 0) return;
  const std::size_t width = v.lane_major ? 1 : std::min(sum_strip(v), v.outputs);
  const std::size_t piece = tree_piece(v.n, width);
  if (piece != 0 && cut_lengths(v, v.n / piece)) {
    for_each_run(v, 0, v.outputs, [&](std::size_t o, std::ptrdiff_t base, std::size_t len) {
      const double* q = v.first + base;
      if (v.lane_major) {
        for (std::size_t j = 0; j < len; ++j) {
          const double* r = q + static_cast<std::ptrdiff_t>(j) * v.t;
          reductions::pooled_tree(
              v.n, 1, piece,
              [&](std::size_t off, std::size_t l, double* s) {
                *s = reductions::run_sum(r + static_cast<std::ptrdiff_t>(off) * v.sk, l, v.sk);
              },
              out + o + j);
        }
        return;
      }
      for_each_strip(v, o, len, [&](std::size_t j, std::size_t m, std::size_t w) {
        strip_sum(v, q + static_cast<std::ptrdiff_t>(j) * v.t, m, w, tree_piece(v.n, m), out + o + j);
      });
    });
    return;
  }
  if (on_caller(v.outputs * v.n)) {
    sum_lanes(v, 0, v.outputs, out);
    return;
  }
  parallel_lanes(
      v.outputs, v.n, [&](std::size_t b, std::size_t e) { sum_lanes(v, b, e, out); }, v.min_task_lanes(),
      reductions::sum_cuts(v));
}

NdArray sum_along(const NdArray& x, std::size_t axis) {
  AxisView v = axis_view(x, axis);
  NdArray out = NdArray::uninit(Shape(v.rshape));
  sum_all_lanes(v, out.first());
  return out;
}

NdArray sum_body(const NdArray& x, Axis axis) {
  if (!axis) return NdArray::scalar(total_sum(x));
  return sum_along(x, normalize_axis(*axis, x.ndim()));
}

// The mean: the total over the count, 0.0 for an empty array; along an axis
// each lane's sum over n, and an axis of length 0 is refused.
NdArray mean_body(const NdArray& x, Axis axis) {
  if (!axis) {
    const std::size_t size = x.size();
    return NdArray::scalar(size == 0 ? 0.0 : total_sum(x) / static_cast<double>(size));
  }
  const std::size_t ax = normalize_axis(*axis, x.ndim());
  if (x.shape[ax] == 0) value_error("Invalid axis");
  NdArray out = sum_along(x, ax);
  const double n = static_cast<double>(x.shape[ax]);
  double* p = out.first();
  const std::size_t m = out.size();
  for (std::size_t i = 0; i < m; ++i) p[i] /= n;
  return out;
}

// ---------------------------------------------------------------------------
// Products

NdArray prod_body(const NdArray& x, Axis axis) {
  if (!axis) {
    double p = 1.0;
    if (x.is_row_major()) {
      const double* q = x.first();
      const std::size_t n = x.size();
      for (std::size_t i = 0; i < n; ++i) p = acc_mul<kBase>(p, q[i]);
    } else {
      for_each_row(x, [&](const double* q, std::size_t len, std::ptrdiff_t st) {
        for (std::size_t i = 0; i < len; ++i) p = acc_mul<kBase>(p, q[static_cast<std::ptrdiff_t>(i) * st]);
      });
    }
    return NdArray::scalar(p);
  }
  AxisView v = axis_view(x, normalize_axis(*axis, x.ndim()));
  NdArray out = NdArray::uninit(Shape(v.rshape));
  double* o = out.first();
  parallel_lanes(
      v.outputs, v.n, [&](std::size_t b, std::size_t e) { reductions::fold_lanes<reductions::Fold::Mul>(v, b, e, o, 1.0); },
      v.min_task_lanes(), reductions::fold_cuts(v));
  return out;
}

// ---------------------------------------------------------------------------
// Extremes

// Whole-array maxNum (Hi) or minNum: NaN never enters, and -0.0 counts below
// +0.0. The fold keeps the first of equal values; when the result is a zero,
// its sign is settled afterwards: +0.0 for the maximum if any +0.0 is present,
// -0.0 for the minimum if any -0.0 is present.
template <bool Hi>
double extreme_run(const double* p, std::size_t n, std::ptrdiff_t st, double m) {
  if (st == 1) return Hi ? simd::fold_max(p, n, m) : simd::fold_min(p, n, m);
  for (std::size_t i = 0; i < n; ++i) {
    const double x = p[static_cast<std::ptrdiff_t>(i) * st];
    if (Hi ? x > m : x < m) m = x;
  }
  return m;
}

// Whether the view holds a zero whose sign bit is `negative`.
bool has_zero(const NdArray& x, bool negative) {
  bool found = false;
  for_each_row(x, [&](const double* q, std::size_t len, std::ptrdiff_t st) {
    for (std::size_t i = 0; i < len && !found; ++i) {
      const double v = q[static_cast<std::ptrdiff_t>(i) * st];
      if (v == 0.0 && std::signbit(v) == negative) found = true;
    }
  });
  return found;
}

// The fold's step: x when it beats m, else m.
template <bool Hi>
inline double beat(double m, double x) {
  return (Hi ? x > m : x < m) ? x : m;
}

// A gap-free block large enough is folded in pieces on the pool, the pieces'
// extremes folded in turn as they come: the value is the same (NaN never
// enters, and equal values other than zeros have the same bits), and the
// sign of a zero result is settled from the whole block as before.
template <bool Hi>
double extreme_total(const NdArray& x) {
  double m = Hi ? -kInf : kInf;
  const double* p;
  std::size_t n;
  const bool block = memory_block(x, &p, &n);
  if (block && on_caller(n)) {
    m = extreme_run<Hi>(p, n, 1, m);
  } else if (block) {
    std::mutex mu;
    pool::parallel_for(n, pool::kReduceSplit, [&](std::size_t b, std::size_t e) {
      const double r = extreme_run<Hi>(p + b, e - b, 1, Hi ? -kInf : kInf);
      const std::lock_guard<std::mutex> lock(mu);
      m = beat<Hi>(m, r);
    });
  } else {
    for_each_row(x, [&](const double* q, std::size_t len, std::ptrdiff_t st) { m = extreme_run<Hi>(q, len, st, m); });
  }
  if (m == 0.0) {
    // maxNum: +0.0 beats -0.0; minNum: -0.0 beats +0.0
    const bool negative = !Hi;
    const bool found = block ? pooled_find(p, n,
                                           [negative](const double* q, std::size_t len) {
                                             for (std::size_t i = 0; i < len; ++i)
                                               if (q[i] == 0.0 && std::signbit(q[i]) == negative) return true;
                                             return false;
                                           })
                             : has_zero(x, negative);
    if constexpr (Hi)
      m = found ? 0.0 : -0.0;
    else
      m = found ? -0.0 : 0.0;
  }
  return m;
}

// Per-axis folds: acc becomes x when x > acc (max) or x < acc (min), lane
// element by lane element; NaN never enters and the first of two zeros stays.
// Nothing is computed, only chosen, so the lanes may be cut anywhere.
// On the pool the lanes are split among the threads; few long lanes are
// instead cut across their length into runs of kReducePiece elements' work
// over all lanes, each run's folds (from the start value) folded in turn, in
// run order: beat keeps the earlier of equal values, so the first of two
// zeros still stays.
template <bool Hi>
void extreme_lanes(const AxisView& v, double* out) {
  constexpr reductions::Fold F = Hi ? reductions::Fold::Max : reductions::Fold::Min;
  const double init = Hi ? -kInf : kInf;
  if (v.outputs == 0) return;
  if (on_caller(v.outputs * v.n)) {
    reductions::fold_lanes<F>(v, 0, v.outputs, out, init);
    return;
  }
  const std::size_t len = (pool::kReducePiece + v.outputs - 1) / v.outputs;  // a run's elements of each lane
  const std::size_t k = v.n / len + (v.n % len != 0);                          // runs
  if (k > 1 && cut_lengths(v, k)) {
    Buffer part = Buffer::uninit(k * v.outputs);
    double* pp = part.data();
    pool::parallel_for(k, pool::whole_units(1), [&](std::size_t b, std::size_t e) {
      for (std::size_t i = b; i < e; ++i)
        reductions::fold_lanes<F>(v.part(i * len, std::min(v.n, (i + 1) * len)), 0, v.outputs, pp + i * v.outputs,
                                  init);
    });
    for (std::size_t o = 0; o < v.outputs; ++o) {
      double m = init;
      for (std::size_t i = 0; i < k; ++i) m = beat<Hi>(m, pp[i * v.outputs + o]);
      out[o] = m;
    }
    return;
  }
  parallel_lanes(
      v.outputs, v.n, [&](std::size_t b, std::size_t e) { reductions::fold_lanes<F>(v, b, e, out, init); },
      v.min_task_lanes());
}

template <bool Hi>
NdArray extreme_body(const NdArray& x, Axis axis) {
  if (!axis) return NdArray::scalar(extreme_total<Hi>(x));
  AxisView v = axis_view(x, normalize_axis(*axis, x.ndim()));
  NdArray out = NdArray::uninit(Shape(v.rshape));
  extreme_lanes<Hi>(v, out.first());
  return out;
}

NdArray ptp_body(const NdArray& x, Axis axis) {
  if (!axis) return NdArray::scalar(extreme_total<true>(x) - extreme_total<false>(x));
  AxisView v = axis_view(x, normalize_axis(*axis, x.ndim()));
  NdArray out = NdArray::uninit(Shape(v.rshape));
  Buffer lo = Buffer::uninit(v.outputs);
  extreme_lanes<false>(v, lo.data());
  extreme_lanes<true>(v, out.first());
  double* p = out.first();
  for (std::size_t i = 0; i < v.outputs; ++i) p[i] -= lo[i];
  return out;
}

// ---------------------------------------------------------------------------
// Variance

// Population variance (Std: its square root). Whole array: the mean from our
// sum, then our sum of the squared deviations, computed on the fly in the
// order the sum of a temporary of the operand's layout would take. Along an
// axis: the means along it, then each lane's squared deviations added in lane
// order from 0.0, lanes on the pool.
template <bool Std>
NdArray var_body(const NdArray& x, Axis axis) {
  if (!axis) {
    const std::size_t size = x.size();
    if (size == 0) return NdArray::scalar(0.0);
    const double n = static_cast<double>(size);
    const double m = total_sum(x) / n;
    const double var = total_sum(x, &m) / n;
    return NdArray::scalar(Std ? std::sqrt(var) : var);
  }
  const std::size_t ax = normalize_axis(*axis, x.ndim());
  if (x.shape[ax] == 0) value_error("Invalid axis");
  AxisView v = axis_view(x, ax);
  NdArray out = NdArray::uninit(Shape(v.rshape));
  Buffer means = Buffer::uninit(v.outputs);
  const double n = static_cast<double>(v.n);
  double* mp = means.data();
  double* o = out.first();
  parallel_lanes(
      v.outputs, v.n,
      [&](std::size_t b, std::size_t e) {
        sum_lanes(v, b, e, mp);
        for (std::size_t i = b; i < e; ++i) mp[i] /= n;
        reductions::fold_lanes<reductions::Fold::SqDev>(v, b, e, o, 0.0, mp);
        for (std::size_t i = b; i < e; ++i) {
          o[i] /= n;
          if constexpr (Std) o[i] = std::sqrt(o[i]);
        }
      },
      v.min_task_lanes(), reductions::sum_cuts(v));  // these suit the folds too
  return out;
}

// ---------------------------------------------------------------------------
// Positions of extremes

// Flat scans in logical row-major order. argmax: the running best is replaced
// unless it is greater than x (last tie wins, NaN always replaces and is
// replaced). argmin: replaced only when it is greater than x (first tie wins).
template <bool Hi>
inline void arg_scalar(const double* q, std::size_t len, std::ptrdiff_t st, std::size_t pos, double& best,
                       std::size_t& at) {
  for (std::size_t i = 0; i < len; ++i) {
    const double v = q[static_cast<std::ptrdiff_t>(i) * st];
    if (Hi ? !(best > v) : (best > v)) {
      best = v;
      at = pos + i;
    }
  }
}

// The same over a unit-stride run, block by block: a block's extreme decides
// whether any of its elements would be taken, and only then is it searched
// (argmax: its last element equal to the block maximum, which the scan would
// take last; argmin: its first element equal to the block minimum). Blocks
// holding NaN, or met while the best is NaN, are scanned one by one.
template <bool Hi>
void arg_unit(const double* p, std::size_t n, std::size_t pos, double& best, std::size_t& at) {
  constexpr std::size_t kBlock = 512;
  for (std::size_t b = 0; b < n; b += kBlock) {
    const std::size_t m = std::min(kBlock, n - b);
    const double* q = p + b;
    if constexpr (Hi) {
      bool nan = false;
      const double bm = simd::max_nan_check(q, m, &nan);
      if (nan || std::isnan(best)) {
        arg_scalar<true>(q, m, 1, pos + b, best, at);
      } else if (bm >= best) {
        std::size_t i = m;
        while (!(q[--i] == bm)) {
        }
        best = q[i];
        at = pos + b + i;
      }
    } else {
      const double bm = simd::fold_min(q, m, kInf);
      if (best > bm) {
        std::size_t i = 0;
        while (!(q[i] == bm)) ++i;
        best = q[i];
        at = pos + b + i;
      }
    }
  }
}

template <bool Hi>
std::size_t arg_flat(const NdArray& x) {
  const std::size_t size = x.size();
  if (size == 0) value_error("Empty array");
  double best = 0.0;
  std::size_t at = 0, pos = 0;
  auto scan = [&](const double* q, std::size_t len, std::ptrdiff_t st) {
    if (pos == 0) {  // seed with element 0
      best = q[0];
      q += st;
      --len;
      pos = 1;
    }
    if (st == 1)
      arg_unit<Hi>(q, len, pos, best, at);
    else
      arg_scalar<Hi>(q, len, st, pos, best, at);
    pos += len;
  };
  if (x.is_row_major())
    scan(x.first(), size, 1);
  else
    for_each_row(x, scan);
  return at;
}

// Per-lane positions: seeded with +inf (min) or -inf (max) at position 0,
// replaced only on a strict ordered comparison.
template <bool Hi>
NdArray arg_axis_body(const NdArray& x, std::optional<std::int32_t> axis) {
  if (!axis) return NdArray::scalar(static_cast<double>(arg_flat<Hi>(x)));
  const std::size_t ax = nonnegative_axis32(*axis, x.ndim());
  AxisView v = axis_view(x, ax);
  Shape rs = v.rshape.empty() ? Shape{1} : Shape(v.rshape);
  NdArray out = NdArray::uninit(std::move(rs));
  double* o = out.first();
  for_each_run(v, 0, v.outputs, [&](std::size_t first_out, std::ptrdiff_t base, std::size_t len) {
    for (std::size_t j = 0; j < len; ++j) {
      const double* q = v.first + base + static_cast<std::ptrdiff_t>(j) * v.t;
      double best = Hi ? -kInf : kInf;
      std::size_t at = 0;
      for (std::size_t k = 0; k < v.n; ++k) {
        const double e = q[static_cast<std::ptrdiff_t>(k) * v.sk];
        if (Hi ? e > best : e < best) {
          best = e;
          at = k;
        }
      }
      o[first_out + j] = static_cast<double>(at);
    }
  });
  return out;
}

// ---------------------------------------------------------------------------
// Truth tests and counts (an element is true when it is not 0.0; NaN is true).
// Whether an element is true does not depend on the order of the visit, so a
// gap-free block is read in memory order, in pieces on the pool when large.

// True when some element's truth is `want`; stops at the first one.
bool any_truth(const NdArray& x, bool want) {
  auto run = [want](const double* q, std::size_t len, std::ptrdiff_t st) {
    if (st == 1) return truth::find_truth(q, len, want) < len;
    for (std::size_t i = 0; i < len; ++i)
      if ((q[static_cast<std::ptrdiff_t>(i) * st] != 0.0) == want) return true;
    return false;
  };
  const double* p;
  std::size_t n;
  if (memory_block(x, &p, &n))
    return pooled_find(p, n, [&](const double* q, std::size_t len) { return run(q, len, 1); });
  bool found = false;
  for_each_row(x, [&](const double* q, std::size_t len, std::ptrdiff_t st) {
    if (!found) found = run(q, len, st);
  });
  return found;
}

std::uint64_t count_true(const NdArray& x) {
  auto run = [](const double* q, std::size_t len, std::ptrdiff_t st) {
    if (st == 1) return truth::count_nonzero(q, len);
    std::uint64_t c = 0;
    for (std::size_t i = 0; i < len; ++i) c += q[static_cast<std::ptrdiff_t>(i) * st] != 0.0;
    return c;
  };
  const double* p;
  std::size_t n;
  if (memory_block(x, &p, &n)) {
    std::atomic<std::uint64_t> c{0};
    pool::parallel_for(n, pool::kReduceSplit,
                       [&](std::size_t b, std::size_t e) { c.fetch_add(run(p + b, e - b, 1), std::memory_order_relaxed); });
    return c.load();
  }
  std::uint64_t c = 0;
  for_each_row(x, [&](const double* q, std::size_t len, std::ptrdiff_t st) { c += run(q, len, st); });
  return c;
}

// ---------------------------------------------------------------------------
// Running sums and products: every lane from +0.0 (sums) or 1.0 (products),
// strictly in lane order, lanes on the pool. The result is row-major.

template <bool Prod>
inline double cum_step(double a, double x) {
  if constexpr (Prod)
    return acc_mul<kBase>(a, x);
  else
    return acc_add<kBase>(a, x);
}

template <bool Prod>
NdArray cum_body(const NdArray& x, Axis axis) {
  constexpr double init = Prod ? 1.0 : 0.0;
  if (!axis) {
    const std::size_t size = x.size();
    Buffer out = Buffer::uninit(size);
    double* o = out.data();
    double acc = init;
    std::size_t i = 0;
    if (x.is_row_major()) {
      const double* q = x.first();
      for (; i < size; ++i) o[i] = acc = cum_step<Prod>(acc, q[i]);
    } else {
      for_each_row(x, [&](const double* q, std::size_t len, std::ptrdiff_t st) {
        for (std::size_t j = 0; j < len; ++j, ++i) o[i] = acc = cum_step<Prod>(acc, q[static_cast<std::ptrdiff_t>(j) * st]);
      });
    }
    return NdArray::vector(std::move(out));
  }
  const std::size_t ax = normalize_axis(*axis, x.ndim());
  AxisView v = axis_view(x, ax);
  const LaneGeometry g = lane_geometry(x.shape, ax);
  NdArray out = NdArray::uninit(Shape(x.shape));
  double* o = out.first();
  // output position of lane a's element k: g.start(a) + k * s; along a run of
  // lanes the starts step by ostep (lanes of the last axis lie n apart).
  const std::size_t ostep = (ax + 1 == x.ndim()) ? g.n : 1;
  const std::size_t s = g.s;
  if (out.size() == 0) return out;  // no lanes, or only empty ones: nothing to run
  // lanes one by one (cut anywhere), or a row's lanes side by side by vector
  // loops along it (cut at multiples of 64 lanes into a row)
  const bool side_by_side = !(v.lane_major || ostep != 1);
  const LaneCuts cuts = side_by_side ? LaneCuts{v.L, pool::kPieceAlign} : LaneCuts{};
  parallel_lanes(v.outputs, v.n, [&](std::size_t b, std::size_t e) {
    for_each_run(v, b, e, [&](std::size_t first_out, std::ptrdiff_t base, std::size_t len) {
      const double* q = v.first + base;
      double* w = o + g.start(first_out);
      if (!side_by_side) {
        for (std::size_t j = 0; j < len; ++j) {
          const double* r = q + static_cast<std::ptrdiff_t>(j) * v.t;
          double* wj = w + j * ostep;
          double acc = init;
          for (std::size_t k = 0; k < v.n; ++k) wj[k * s] = acc = cum_step<Prod>(acc, r[static_cast<std::ptrdiff_t>(k) * v.sk]);
        }
        return;
      }
      // neighbouring lanes side by side: row k of the run from row k - 1
      for (std::size_t k = 0; k < v.n; ++k) {
        const double* __restrict r = q + static_cast<std::ptrdiff_t>(k) * v.sk;
        double* __restrict wk = w + k * s;
        if (k == 0) {
          for (std::size_t j = 0; j < len; ++j) wk[j] = cum_step<Prod>(init, r[static_cast<std::ptrdiff_t>(j) * v.t]);
        } else {
          const double* prev = wk - s;
          if (v.t == 1) {
            if constexpr (Prod)
              simd::row_mul3(wk, prev, r, len);
            else
              simd::row_add3(wk, prev, r, len);
          } else {
            for (std::size_t j = 0; j < len; ++j) wk[j] = cum_step<Prod>(prev[j], r[static_cast<std::ptrdiff_t>(j) * v.t]);
          }
        }
      }
    });
  }, v.min_task_lanes(), cuts);
  return out;
}

}  // namespace

// ---------------------------------------------------------------------------
// The bodies

NdArray sum(const NdArray& x, Axis axis) { return sum_body(x, axis); }
NdArray mean(const NdArray& x, Axis axis) { return mean_body(x, axis); }
NdArray prod(const NdArray& x, Axis axis) { return prod_body(x, axis); }
NdArray max(const NdArray& x, Axis axis) { return extreme_body<true>(x, axis); }
NdArray min(const NdArray& x, Axis axis) { return extreme_body<false>(x, axis); }
NdArray ptp(const NdArray& x, Axis axis) { return ptp_body(x, axis); }
NdArray var(const NdArray& x, Axis axis) { return var_body<false>(x, axis); }
NdArray std_dev(const NdArray& x, Axis axis) { return var_body<true>(x, axis); }

std::size_t argmax_flat(const NdArray& x) { return arg_flat<true>(x); }
std::size_t argmin_flat(const NdArray& x) { return arg_flat<false>(x); }
NdArray argmax_axis(const NdArray& x, std::optional<std::int32_t> axis) { return arg_axis_body<true>(x, axis); }
NdArray argmin_axis(const NdArray& x, std::optional<std::int32_t> axis) { return arg_axis_body<false>(x, axis); }

bool all_nonzero(const NdArray& x) { return !any_truth(x, false); }
bool any_nonzero(const NdArray& x) { return any_truth(x, true); }
std::uint64_t count_nonzero(const NdArray& x) { return count_true(x); }

NdArray cumsum(const NdArray& x, Axis axis) { return cum_body<false>(x, axis); }
NdArray cumprod(const NdArray& x, Axis axis) { return cum_body<true>(x, axis); }

}  // namespace trevask::reductions
