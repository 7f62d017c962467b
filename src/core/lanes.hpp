// Lanes: the one home of work along an axis, shared by the reductions, the
// statistics, the sorts and selections, and linear algebra. The lane
// geometry of one axis of a row-major shape, where the pool may cut lanes
// (LaneCuts) and running lanes on it (parallel_lanes), the rows of a view
// and the lanes of one axis of a view read where they lie (AxisView and its
// walk), and the summation orders, each named once below.
//
// Nothing here touches the interpreter: every helper may run with the lock
// released or on a worker.
//
// Summation orders. Every sum here is fixed to the bit by its order, which
// depends on the length of its run only (never on the layout, the address,
// the vector level or the thread count). Wherever two values that can both
// be NaN meet in a sum or a product, the earlier operand passes on its NaN:
// the accumulator against a term, the left half against the right one, the
// first factor of a product. Every kernel built per vector level writes such
// an operation as acc_add or acc_mul (core/ordered.hpp), so the compiler
// cannot swap the operands.
//
// - The pairwise tree (reductions::run_sum, reductions/kernels.hpp; its
//   blocks of sixteen accumulators and its join of two halves, the left half
//   first, are the vector kernels of reductions/simd.*): sum and mean, whole
//   or along an axis (reductions::lanes_run_sum for lanes read side by side),
//   the means of var and std and, whole-array, their squared deviations
//   (run_sqdev). Why: its error grows with log n rather than n, its blocks
//   run in vectors, and its pieces may run on the pool (pooled_tree) and be
//   joined in its order.
// - Ascending on one accumulator from a given start: start + t_0 + t_1 +
//   ..., each term and each sum rounded on its own. Why: the outputs are
//   many and computed side by side (in vectors across outputs, not along
//   one), or a result promises this order. One kernel computes every such
//   sum, many side by side or one alone (ascending_sums and ascending_sum
//   below, core/lanes.cpp), used by: average (from -0.0; its weights' sum
//   too; statistics/average.cpp); the vector and Frobenius norms and the
//   line sums of the matrix norms (from -0.0), the line sums of the norms
//   along an axis and linalg.trace (from +0.0; linalg/norms.cpp);
//   ndarray.trace (from -0.0, shape/reshape_copies.cpp); dot, vdot and
//   inner of vectors (dot_seq, from -0.0, linalg/kernels.cpp) and the
//   matrix-vector products in every form (from +0.0, linalg/matvec.cpp);
//   the covariance's means and, below eight variables, its sums of products
//   (from +0.0, statistics/covariance.cpp); trapz (from +0.0,
//   statistics/differences.cpp). The same order in register tiles: the
//   micro-kernel of linalg/kernels.cpp (from +0.0 or the value already
//   there), for every matrix product computed here rather than by BLAS and
//   the covariance's sums of products from eight variables on; the small
//   products up to 7 on a side (linalg/kernels.cpp); polyval's lanes
//   (linalg/polynomials.cpp); and the running sums (cumsum, from +0.0, every
//   prefix an output: reductions/reduce.cpp's cum_step and
//   reductions::simd::row_add3).
// - The sequential folds, accumulator first (reductions::lane_step,
//   reductions/kernels.hpp, and the row kernels of reductions/simd.* for
//   lanes side by side): prod along an axis (from 1.0), the extremes along an
//   axis (from -inf / +inf, choosing only), the squared deviations of var
//   and std along an axis (from 0.0); in reductions/reduce.cpp the
//   whole-array prod (from 1.0, in row-major order) and the running products
//   (cumprod, from 1.0: cum_step and reductions::simd::row_mul3). Why: a
//   product and a choice are folds by nature.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "core/assertions.hpp"
#include "core/cpu.hpp"
#include "core/errors.hpp"
#include "core/ndarray.hpp"
#include "core/numeric.hpp"
#include "core/pool.hpp"
#include "core/strided.hpp"

namespace trevask {

// ---------------------------------------------------------------------------
// Lanes of one axis in a row-major layout of a shape.
//
// n is the axis length, outer the product of the lengths before it and s the
// product of the lengths after it. Lane a (0 <= a < outer * s) holds the n
// elements at (a mod s) + (a div s) * n * s + j * s, j = 0 .. n - 1, and is
// output element a of a reduction along the axis (row-major order of the
// reduced shape).
struct LaneGeometry {
  std::size_t n = 0;
  std::size_t outer = 1;
  std::size_t s = 1;

  std::size_t count() const noexcept { return outer * s; }
  // Position of element 0 of lane a.
  std::size_t start(std::size_t a) const noexcept { return (a % s) + (a / s) * n * s; }
  // Position of element j of lane a.
  std::size_t offset(std::size_t a, std::size_t j) const noexcept { return start(a) + j * s; }
};

// The geometry of axis `axis` (already normalised) of `shape`. The products
// are checked (`checked_mul`): ShapeError/Overflow instead of wrapping, which
// an existing array's shape never reaches.
inline LaneGeometry lane_geometry(std::span<const std::size_t> shape, std::size_t axis) {
  TV_ASSERT(axis < shape.size());
  LaneGeometry g;
  g.n = shape[axis];
  for (std::size_t i = 0; i < axis; ++i) g.outer = checked_mul(g.outer, shape[i]);
  for (std::size_t i = axis + 1; i < shape.size(); ++i) g.s = checked_mul(g.s, shape[i]);
  checked_mul(checked_mul(g.outer, g.s), g.n);
  return g;
}

// The shape without axis `axis`.
inline Shape reduced_shape(std::span<const std::size_t> shape, std::size_t axis) {
  TV_ASSERT(axis < shape.size());
  Shape r;
  r.reserve(shape.size());
  for (std::size_t i = 0; i < shape.size(); ++i)
    if (i != axis) r.push_back(shape[i]);
  return r;
}

// ---------------------------------------------------------------------------
// Lanes on the pool

// Where parallel_lanes may cut the lanes [0, count) between pieces. A kernel
// that walks the lanes of a row (a run of `row` lanes: the last reduced axis)
// in groups from the row's start, such as a vector loop along a row of lanes
// read side by side (vector body, remainder: they may pass on different
// operands' NaNs), or several accumulator chains side by side with the row's
// last lanes one by one, treats a lane by its place in its row. Cutting only
// at row ends and at multiples of `group` lanes into a row leaves every
// lane's place as it is. With `loose_tail`, the lanes past the row's last
// whole group are each taken on their own, so cuts among them are free too.
// The default, group 1, cuts anywhere: for kernels that treat every lane on
// its own, or whose results are exact whatever the treatment.
struct LaneCuts {
  std::size_t row = 1;
  std::size_t group = 1;
  bool loose_tail = false;

  // The cut nearest to lane e (so pieces keep their sizes on the whole; the
  // lower one on a tie). Never decreases as e grows; 0 and count stay, count
  // being whole rows.
  std::size_t at(std::size_t e) const noexcept {
    if (group <= 1) return e;
    const std::size_t r = e % row;  // place in its row
    if (loose_tail && r >= row - row % group) return e;
    const std::size_t down = r - r % group;
    const std::size_t up = down + group < row ? down + group : row;
    return e - r + (r - down <= up - r ? down : up);
  }
};

// The pool's policy for lanes that touch work_per_lane elements each: whole
// units, as many lanes to a grain as make pool::kElementGrain elements, and
// at least min_lanes (for kernels that read neighbouring lanes together).
inline pool::Policy lane_policy(std::size_t work_per_lane, std::size_t min_lanes = 1) noexcept {
  return pool::whole_units_of_work(work_per_lane ? work_per_lane : 1, pool::kElementGrain).at_least(min_lanes);
}

// Runs fn(begin, end) over ranges of the lanes [0, count). When
// count * work_per_lane (elements touched) reaches the pool's grain the ranges
// run on the pool, else fn runs over the whole range on the calling thread
// (lane_policy). A range holds at least min_lanes / 2 lanes before its ends
// are moved to the nearest cuts (`cuts`; a range may end up empty and is then
// skipped). Both ways run one compiled copy of fn (pool::parallel_for), as an
// inlined copy may order a commutative operation's operands otherwise: with
// the cuts, the bits never depend on the thread count, NaN payloads included.
// Each lane must write only its own outputs. Tasks must not touch Python
// objects. The first exception thrown by any task (for example
// std::bad_alloc) reaches the caller through the pool, after every task has
// ended.
template <class F>
void parallel_lanes(std::size_t count, std::size_t work_per_lane, F&& fn, std::size_t min_lanes = 1,
                    LaneCuts cuts = {}) {
  pool::parallel_for(count, lane_policy(work_per_lane, min_lanes), [&](std::size_t b, std::size_t e) {
    b = cuts.at(b);
    e = cuts.at(e);
    if (b < e) fn(b, e);
  });
}

// ---------------------------------------------------------------------------
// Views read where they lie

// The axes of a view as they are, for strided::walk: no axis dropped or
// merged, so a run of the walk is a stretch of the last axis (the sums of
// rows below add up row by row, and running sums place their outputs by
// lanes that never cross the end of the last axis). No axes: one axis of
// length 1.
inline strided::Layout<1> axes_as_they_are(const double* first, std::span<const std::size_t> shape,
                                           std::span<const std::ptrdiff_t> strides) {
  strided::Layout<1> p;
  p.first[0] = first;
  p.n = 1;
  for (std::size_t i = 0; i < shape.size(); ++i) {
    p.n *= shape[i];
    p.len.push_back(shape[i]);
    p.s[0].push_back(strides[i]);
  }
  if (p.len.empty()) {
    p.len.push_back(1);
    p.s[0].push_back(0);
  }
  return p;
}

// Rows of a view: f(p, len, stride) for every run along the last axis, in
// row-major order of the other axes. A 0-d view is one row of one element.
// Nothing is called for an empty view.
template <class F>
void for_each_row(const NdArray& x, F&& f) {
  if (x.size() == 0) return;
  const strided::Layout<1> rows = axes_as_they_are(x.first(), x.shape, x.strides);
  const std::ptrdiff_t st = rows.step(0);
  strided::walk(rows, 0, rows.n,
                [&](std::size_t, const double* const* p, std::size_t len) { f(p[0], len, st); });
}

// The elements of a view as one run in memory when they fill a gap-free block
// (row-major, transposed, ...): gives its start and length.
inline bool memory_block(const NdArray& x, const double** p, std::size_t* n) {
  if (x.is_row_major()) {  // the common case, tested cheaply
    *p = x.first();
    *n = x.size();
    return true;
  }
  std::ptrdiff_t start;
  std::size_t len;
  if (!strided::dense_run(x.shape, x.strides, &start, &len)) return false;
  *p = x.first() + start;
  *n = len;
  return true;
}

// The lanes of one axis of a view, read where they lie. Output o (row-major
// order of the reduced shape) is lane o. The reduced axes are walked in runs
// along the last reduced axis: f(o, base, len) covers outputs o .. o+len-1,
// whose lanes start at first + base + j*t (j < len) and step by sk.
struct AxisView {
  const double* first = nullptr;
  std::size_t n = 0;       // lane length
  std::ptrdiff_t sk = 0;   // step along the lane
  Shape rshape;            // reduced shape
  strided::Layout<1> starts;  // the lanes' first elements: the reduced axes as they are
  std::size_t L = 1;       // length of the last reduced axis (1 when none)
  std::ptrdiff_t t = 0;    // its stride
  std::size_t outputs = 0;
  // True when each lane is better read on its own (its elements lie closer
  // together than neighbouring lanes), false when neighbouring lanes are read
  // side by side, one lane element at a time.
  bool lane_major = true;

  // The least lanes worth a pool task: lanes read side by side want wide rows.
  std::size_t min_task_lanes() const noexcept { return lane_major ? 1 : pool::kSideBySideLanes; }

  // The same lanes cut to their elements [b, e).
  AxisView part(std::size_t b, std::size_t e) const {
    AxisView w = *this;
    const std::ptrdiff_t d = static_cast<std::ptrdiff_t>(b) * sk;
    w.first += d;
    w.starts.first[0] += d;
    w.n = e - b;
    return w;
  }
};

inline AxisView axis_view(const NdArray& x, std::size_t axis) {
  AxisView v;
  v.first = x.first();
  v.n = x.shape[axis];
  v.sk = x.strides[axis];
  Strides rstrides;
  for (std::size_t i = 0; i < x.ndim(); ++i) {
    if (i == axis) continue;
    v.rshape.push_back(x.shape[i]);
    rstrides.push_back(x.strides[i]);
  }
  v.starts = axes_as_they_are(v.first, v.rshape, rstrides);
  v.outputs = v.starts.n;
  if (!v.rshape.empty()) {
    v.L = v.rshape.back();
    v.t = rstrides.back();
  }
  const std::ptrdiff_t ask = v.sk < 0 ? -v.sk : v.sk;
  const std::ptrdiff_t at = v.t < 0 ? -v.t : v.t;
  v.lane_major = v.rshape.empty() || v.L == 1 || ask <= at;
  return v;
}

// f(o, base, len) over the outputs [b, e), in order: the walk of the lanes'
// starts from position b.
template <class F>
void for_each_run(const AxisView& v, std::size_t b, std::size_t e, F&& f) {
  strided::walk(v.starts, b, e, [&](std::size_t o, const double* const* p, std::size_t len) {
    f(o, p[0] - v.first, len);
  });
}

// ---------------------------------------------------------------------------
// Ascending on one accumulator (see the summation orders above)

// The term element x of a line adds to its sum; w is the element's weight
// (the j-th weight for element j of every line), where the term has one.
enum class Term : unsigned char {
  Value,        // x
  Abs,          // |x|
  Square,       // x * x
  TimesWeight,  // x * w (of two NaNs, x's passes on)
  WeightTimes,  // w * x (of two NaNs, w's passes on)
};

// Lines of a strided matrix: element j of line i is p[i * rs + j * cs], the
// weight of element j is w[j * ws] (read only by the weighted terms).
struct SumLines {
  const double* p = nullptr;
  std::size_t len = 0;
  std::ptrdiff_t rs = 0, cs = 1;
  Term term = Term::Value;
  const double* w = nullptr;
  std::ptrdiff_t ws = 1;
};

// The one kernel of sums in this order. For the lines i in [b, e):
//   out[i] = start + t(i, 0) + t(i, 1) + ... + t(i, len - 1),
// each term and each sum rounded on its own, the accumulator the first
// operand of every sum (acc_add, core/ordered.hpp) and a weighted term's
// product in the order its Term names (acc_mul): of two NaNs, the earlier
// one passes on. Every line is computed so, whichever way the lines are read
// (side by side in vectors when adjacent in memory, in blocks of rows when
// each runs along memory, as a few chains otherwise), so the bits depend on
// nothing but the values: not on the layout, the vector level, the range
// [b, e) a piece of the pool takes, nor a line's place in it. Built for each
// vector level (cpu::pick). With `onto` the start of line i is out[i]
// itself (a sum continued); out must not overlap the lines or the weights.
void ascending_sums(const SumLines& s, std::size_t b, std::size_t e, double start, double* out, bool onto = false);

// Line 0 alone, as ascending_sums computes it (a build of its own, for the
// short sums of single calls).
double ascending_line(const SumLines& s, double start);

// One line: start + t(0) + ... + t(n - 1) over x[j * step] (weights w[j * ws]).
inline double ascending_sum(const double* x, std::size_t n, std::ptrdiff_t step, double start,
                            Term term = Term::Value, const double* w = nullptr, std::ptrdiff_t ws = 1) {
  return ascending_line(SumLines{x, n, 0, step, term, w, ws}, start);
}

}  // namespace trevask
