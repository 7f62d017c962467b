// Helpers shared by the reductions, the sorts and the statistics: the lane
// geometry of one axis, running lanes on the pool, and the NaN-safe ordering
// of sorts and selections (axis arguments: core/numeric.hpp).
//
// Nothing here touches the interpreter: every helper may run with the lock
// released or on a worker.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <mutex>
#include <span>

#include "core/errors.hpp"
#include "core/ndarray.hpp"
#include "core/numeric.hpp"
#include "core/pool.hpp"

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

// Runs fn(begin, end) over ranges of the lanes [0, count). When
// count * work_per_lane (elements touched) reaches the pool's grain the ranges
// run on the pool, else fn runs over the whole range on the calling thread.
// The grain in lanes is at least min_lanes (for kernels that read
// neighbouring lanes together), so a range holds at least min_lanes / 2
// lanes before its ends are moved to the nearest cuts (`cuts`; a range may
// end up empty and is then skipped). Both ways run one compiled copy of fn
// (pool::parallel_for), as an inlined copy may order a commutative
// operation's operands otherwise: with the cuts, the bits never depend on the
// thread count, NaN payloads included. Each lane must write only its own
// outputs. Tasks must not touch Python objects. The first exception thrown by
// any task (for example std::bad_alloc) is rethrown here, on the calling
// thread, after every task has ended.
template <class F>
void parallel_lanes(std::size_t count, std::size_t work_per_lane, F&& fn, std::size_t min_lanes = 1,
                    LaneCuts cuts = {}) {
  if (count == 0) return;
  if (work_per_lane == 0) work_per_lane = 1;
  std::size_t grain_lanes =
      work_per_lane >= pool::kElementGrain ? 1 : (pool::kElementGrain + work_per_lane - 1) / work_per_lane;
  if (grain_lanes < min_lanes) grain_lanes = min_lanes;
  std::exception_ptr first;
  std::once_flag once;
  auto task = [&](std::size_t b, std::size_t e) {
    b = cuts.at(b);
    e = cuts.at(e);
    if (b >= e) return;
    try {
      fn(b, e);
    } catch (...) {
      std::exception_ptr p = std::current_exception();
      std::call_once(once, [&] { first = p; });
    }
  };
  pool::parallel_for(count, pool::whole_units(grain_lanes), task);
  if (first) std::rethrow_exception(first);
}

// ---------------------------------------------------------------------------
// Ordering

// The ordering of sorts and selections on data that may hold NaN: value
// order (a < b) on numbers, where +0.0 and -0.0 tie so stable sorts keep
// their order, with NaN after every number and NaNs tied with each other. A
// strict weak order, unlike a bare `<` on such data.
inline bool nan_last_less(double a, double b) noexcept { return a < b || (!std::isnan(a) && std::isnan(b)); }

}  // namespace trevask
