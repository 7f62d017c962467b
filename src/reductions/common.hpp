// Helpers shared by the reductions, the sorts and the statistics: axis
// normalisation, the lane geometry of one axis, running lanes on the pool,
// and the NaN-safe ordering of sorts and selections.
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
#include "core/pool.hpp"

namespace trevask {

// ---------------------------------------------------------------------------
// Axes

inline constexpr const char* kAxisOutOfBounds = "Axis out of bounds";

// A signed axis as an index: ndim is added once to a negative axis, then the
// axis must lie in [0, ndim). The test is made in signed 64-bit arithmetic
// before any cast, so a 0-d array has no valid axis. Throws ValueError `text`.
inline std::size_t normalize_axis(std::int64_t axis, std::size_t ndim, const char* text = kAxisOutOfBounds) {
  const std::int64_t nd = static_cast<std::int64_t>(ndim);  // ranks are tiny
  if (axis < 0) axis += nd;                                 // no overflow: nd >= 0
  if (axis < 0 || axis >= nd) value_error(text);
  return static_cast<std::size_t>(axis);
}

// The 32-bit form used by argmin_axis and argmax_axis: a negative axis is not
// counted from the end but refused, with the lower-case text.
inline std::size_t normalize_axis32(std::int32_t axis, std::size_t ndim) {
  if (axis < 0 || static_cast<std::int64_t>(axis) >= static_cast<std::int64_t>(ndim))
    value_error("axis out of bounds");
  return static_cast<std::size_t>(axis);
}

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
// are checked: a shape whose lengths overflow size_t raises
// ShapeError/Overflow instead of wrapping.
inline LaneGeometry lane_geometry(std::span<const std::size_t> shape, std::size_t axis) {
  TV_ASSERT(axis < shape.size());
  LaneGeometry g;
  g.n = shape[axis];
  for (std::size_t i = 0; i < axis; ++i)
    if (__builtin_mul_overflow(g.outer, shape[i], &g.outer)) shape_error(ShapeErr::Overflow);
  for (std::size_t i = axis + 1; i < shape.size(); ++i)
    if (__builtin_mul_overflow(g.s, shape[i], &g.s)) shape_error(ShapeErr::Overflow);
  std::size_t total;
  if (__builtin_mul_overflow(g.outer, g.s, &total) || __builtin_mul_overflow(total, g.n, &total))
    shape_error(ShapeErr::Overflow);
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
// run on the pool, else fn runs inline over the whole range. A range holds at
// least min_lanes lanes (for kernels that read neighbouring lanes together). Each lane must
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
  pool::parallel_for(count, grain_lanes, task);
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
