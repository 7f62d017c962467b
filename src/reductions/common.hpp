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

// Runs fn(begin, end) over ranges of the lanes [0, count). When
// count * work_per_lane (elements touched) reaches the pool's grain the ranges
// run on the pool, else fn runs inline over the whole range. The grain in
// lanes is at least min_lanes (for kernels that read neighbouring lanes
// together), so a range holds at least min_lanes / 2 lanes. Each lane must
// write only its own outputs, so results never depend on the split. Tasks
// must not touch Python objects. The first exception thrown by any task (for
// example std::bad_alloc) is rethrown here, on the calling thread, after every
// task has ended.
template <class F>
void parallel_lanes(std::size_t count, std::size_t work_per_lane, F&& fn, std::size_t min_lanes = 1) {
  if (count == 0) return;
  if (work_per_lane == 0) work_per_lane = 1;
  std::size_t grain_lanes =
      work_per_lane >= pool::kElementGrain ? 1 : (pool::kElementGrain + work_per_lane - 1) / work_per_lane;
  if (grain_lanes < min_lanes) grain_lanes = min_lanes;
  if (count <= grain_lanes || pool::thread_count() <= 1) {
    fn(std::size_t(0), count);
    return;
  }
  std::exception_ptr first;
  std::once_flag once;
  auto task = [&](std::size_t b, std::size_t e) {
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
