// Element-wise machinery shared by the element-wise functions, the array
// operators and other subsystems:
//
// - `broadcast_binary_op(a, b, kernel)`: two arrays paired by broadcasting
//   into a new row-major array (the shape rule and its messages included);
// - `row_major_unary_map(x, kernel)`: one array into a new row-major array;
// - `layout_keeping_unary_map(x, kernel)`: one array into a new array; a
//   source filling one unbroken run keeps its layout;
// - `equality_tolerance` (the integer value of an element for the bitwise
//   functions is `saturate_i64`, and `max_num`/`min_num` are core/numeric.hpp's).
//
// Kernels are small function objects `double operator()(double) const` or
// `double operator()(double, double) const`; they are inlined into the loops
// and must be pure (they run on pool threads and may be vectorised).
// Operands are read in place through their strides (stride 0 along
// broadcast axes); nothing is copied or expanded. Results never depend on
// how the pool splits the work, NaN payloads included: every map runs on the
// pool above its grain (`pool::Split`: contiguous runs and the rows of other
// layouts in pieces cut only at multiples of 64 elements from a run's start,
// the tiled walks in bands of rows with `serial` as their grain), and the
// calling thread runs the same compiled loops as the pool's threads.
#pragma once

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>

#include "core/cpu.hpp"
#include "core/ndarray.hpp"
#include "core/numeric.hpp"
#include "core/pool.hpp"
#include "core/strided.hpp"
#include "elementwise/simd.hpp"

namespace trevask::elementwise {

// Two floats are equal for `equal`, `not_equal`, `==`, `!=` and the
// imaginary-part test when |a - b| < equality_tolerance (strictly).
inline constexpr double equality_tolerance = 1e-12;


// Pool grains, in elements (core/grains.hpp): cheap kernels (a few
// instructions each) and C library calls (tens of nanoseconds each).
using pool::kCheapGrain;
using pool::kCheapSplit;
using pool::kLibmGrain;
using pool::kLibmSplit;

// One run of a binary kernel, specialised for unit and zero strides so that
// the common cases vectorise.
// The unit-stride loops compiled a second time for AVX2 (run from that
// level on): the same element kernel, inlined, on vectors twice as wide.
// Only for kernels marked `wide`; the element operations are the same IEEE
// operations, so the bits are those of the baseline loop.
template <class Kern>
TV_TARGET_AVX2 void binary_unit_avx2(double* __restrict o, const double* a, const double* b, std::size_t n,
                                     const Kern& kern) {
  const Kern k = kern;  // captured parameters in registers, not reloaded
  for (std::size_t i = 0; i < n; ++i) o[i] = k(a[i], b[i]);
}
template <class Kern>
TV_TARGET_AVX2 void binary_scalar_avx2(double* __restrict o, const double* a, double y, std::size_t n,
                                       const Kern& kern) {
  const Kern k = kern;
  for (std::size_t i = 0; i < n; ++i) o[i] = k(a[i], y);
}
template <class Kern>
TV_TARGET_AVX2 void unary_unit_avx2(double* __restrict o, const double* a, std::size_t n, const Kern& kern) {
  const Kern k = kern;
  for (std::size_t i = 0; i < n; ++i) o[i] = k(a[i]);
}

template <class Kern>
concept WideKernel = Kern::wide;

// Kernels marked `lanes` (kernels.hpp: the sum and the product, written in a
// fixed operand order, which the compiler does not vectorise) run through the
// vector loops below: two lanes in the baseline build, four in an AVX2 one,
// which serves the AVX-512 level too (from the second-level cache on, eight
// lanes gain nothing for one operation per element). Runs of steps 0 and 1
// take them, with the remainder in two lanes and then one; other steps take
// binary_gathered, two elements at a time. Every lane and element is the
// kernel's one operation, so every path gives the same bits.
template <class Kern>
concept LaneKernel = Kern::lanes;

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

// One operand of a run: a run of unit step, or one value (step 0).
template <bool Unit, class V>
TV_VECTOR_INLINE V lanes_at(const double* p, const V& one, std::size_t i) noexcept {
  if constexpr (Unit)
    return vload<V>(p + i);
  else
    return one;
}

// o[i] = a[i] OP b[i] for steps SA and SB (0 or 1, not both 0).
template <cpu::Level L, class V, class Kern, bool SA, bool SB>
TV_VECTOR_INLINE void binary_lanes(double* __restrict o, const double* a, const double* b, std::size_t n) {
  constexpr std::size_t w = kLanes<V>;
  static_assert(w == 2 || w == 4);
  const V va = SA ? V{} : vsplat<V>(*a), vb = SB ? V{} : vsplat<V>(*b);
  std::size_t i = 0;
#pragma GCC unroll 2
  for (; i + w <= n; i += w)
    vstore(o + i, Kern::template op<L>(lanes_at<SA>(a, va, i), lanes_at<SB>(b, vb, i)));
  if constexpr (w > 2) {
    if (i + 2 <= n) {
      const v2d ha = SA ? v2d{} : v2d{*a, *a}, hb = SB ? v2d{} : v2d{*b, *b};
      vstore(o + i, Kern::template op<L>(lanes_at<SA>(a, ha, i), lanes_at<SB>(b, hb, i)));
      i += 2;
    }
  }
  if (i < n) o[i] = Kern::template op<L>(a[SA ? i : 0], b[SB ? i : 0]);
}

template <class Kern, bool SA, bool SB>
TV_TARGET_AVX2 void binary_lanes_avx2(double* __restrict o, const double* a, const double* b, std::size_t n) {
  binary_lanes<cpu::Level::avx2, v4d, Kern, SA, SB>(o, a, b, n);
}

// Other steps: two elements at a time, an operand of step 1 loaded and the
// others gathered (wider gathers cost more inserts than they save).
template <class Kern>
void binary_gathered(double* __restrict o, const double* a, const double* b, std::size_t n, std::ptrdiff_t sa,
                     std::ptrdiff_t sb) {
  constexpr cpu::Level L = cpu::Level::baseline;
  std::size_t i = 0;
  if (sb == 1) {
    for (; i + 2 <= n; i += 2, a += 2 * sa) vstore(o + i, Kern::template op<L>(v2d{a[0], a[sa]}, vload<v2d>(b + i)));
    if (i < n) o[i] = Kern::template op<L>(*a, b[i]);
  } else if (sa == 1) {
    for (; i + 2 <= n; i += 2, b += 2 * sb) vstore(o + i, Kern::template op<L>(vload<v2d>(a + i), v2d{b[0], b[sb]}));
    if (i < n) o[i] = Kern::template op<L>(a[i], *b);
  } else {
    for (; i + 2 <= n; i += 2, a += 2 * sa, b += 2 * sb)
      vstore(o + i, Kern::template op<L>(v2d{a[0], a[sa]}, v2d{b[0], b[sb]}));
    if (i < n) o[i] = Kern::template op<L>(*a, *b);
  }
}

#pragma GCC diagnostic pop

// A run of a lane kernel at the level in use.
template <class Kern>
TV_VECTOR_INLINE void binary_lanes_run(double* __restrict o, const double* a, const double* b, std::size_t n,
                                       std::ptrdiff_t sa, std::ptrdiff_t sb) {
  if (sa == 1 && (sb == 0 || sb == 1)) {
    if (cpu::at_least(cpu::Level::avx2))
      return sb ? binary_lanes_avx2<Kern, true, true>(o, a, b, n) : binary_lanes_avx2<Kern, true, false>(o, a, b, n);
    return sb ? binary_lanes<cpu::Level::baseline, v2d, Kern, true, true>(o, a, b, n)
              : binary_lanes<cpu::Level::baseline, v2d, Kern, true, false>(o, a, b, n);
  }
  if (sa == 0 && sb == 1) {
    if (cpu::at_least(cpu::Level::avx2)) return binary_lanes_avx2<Kern, false, true>(o, a, b, n);
    return binary_lanes<cpu::Level::baseline, v2d, Kern, false, true>(o, a, b, n);
  }
  binary_gathered<Kern>(o, a, b, n, sa, sb);
}

// A kernel may offer a whole-run form, `bool row(o, a[, b], n[, sa, sb])`,
// for runs of unit stride (binary: steps 0 or 1, not both 0) that returns
// false when it cannot serve the run (the element loop then runs); it must
// give the bits of the element form.
template <class Kern>
inline void binary_run(double* __restrict o, const double* a, const double* b, std::size_t n, std::ptrdiff_t sa,
                       std::ptrdiff_t sb, const Kern& k) {
  if constexpr (requires { k.row(o, a, b, n, sa, sb); }) {
    if ((sa == 0 || sa == 1) && (sb == 0 || sb == 1) && (sa | sb) && k.row(o, a, b, n, sa, sb)) return;
  }
  if constexpr (LaneKernel<Kern>) return binary_lanes_run<Kern>(o, a, b, n, sa, sb);
  if constexpr (WideKernel<Kern>) {
    if (sa == 1 && (sb == 0 || sb == 1) && cpu::at_least(cpu::Level::avx2))
      return sb ? binary_unit_avx2(o, a, b, n, k) : binary_scalar_avx2(o, a, *b, n, k);
  }
  if (sa == 1 && sb == 1) {
    for (std::size_t i = 0; i < n; ++i) o[i] = k(a[i], b[i]);
  } else if (sa == 1 && sb == 0) {
    const double y = *b;
    for (std::size_t i = 0; i < n; ++i) o[i] = k(a[i], y);
  } else if (sa == 0 && sb == 1) {
    const double x = *a;
    for (std::size_t i = 0; i < n; ++i) o[i] = k(x, b[i]);
  } else {
    for (std::size_t i = 0; i < n; ++i)
      o[i] = k(a[static_cast<std::ptrdiff_t>(i) * sa], b[static_cast<std::ptrdiff_t>(i) * sb]);
  }
}

template <class Kern>
inline void unary_run(double* __restrict o, const double* a, std::size_t n, std::ptrdiff_t sa, const Kern& k) {
  if constexpr (requires { k.row(o, a, n); }) {
    if (sa == 1 && k.row(o, a, n)) return;
  }
  if constexpr (WideKernel<Kern>) {
    if (sa == 1 && cpu::at_least(cpu::Level::avx2)) return unary_unit_avx2(o, a, n, k);
  }
  if (sa == 1) {
    for (std::size_t i = 0; i < n; ++i) o[i] = k(a[i]);
  } else {
    for (std::size_t i = 0; i < n; ++i) o[i] = k(a[static_cast<std::ptrdiff_t>(i) * sa]);
  }
}

// The common shape of two shapes, or the broadcasting errors. Returns false
// when the shapes are equal (the result then takes a's shape).
bool broadcast_shape(std::span<const std::size_t> a, std::span<const std::size_t> b, Shape& out);

// Operand strides aligned to a result shape of `nd` axes: leading axes and
// axes of length 1 step by 0.
inline Strides aligned_strides(const NdArray& x, std::size_t nd) {
  TV_ASSERT(nd >= x.ndim());
  Strides s(nd, 0);
  const std::size_t pad = nd - x.ndim();
  for (std::size_t i = 0; i < x.ndim(); ++i) s[pad + i] = x.shape[i] == 1 ? 0 : x.strides[i];
  return s;
}


// The element-wise pairing of two arrays by broadcasting: the result (new,
// row-major) holds kernel(a element, b element) at every position of the
// common shape. Throws ValueError "Incompatible shapes for broadcasting: ..."
// or "Broadcasting failed". Large results are computed on the pool.
template <class Kern>
NdArray broadcast_binary_op(const NdArray& a, const NdArray& b, const Kern& k,
                            pool::Split split = elementwise::kCheapSplit) {
  Shape common;
  const bool same = a.shape == b.shape || !elementwise::broadcast_shape(a.shape, b.shape, common);
  NdArray r = same ? NdArray::uninit_of(a.shape) : NdArray::uninit(std::move(common));
  const std::size_t n = r.buf.size();
  if (n == 0) return r;
  double* out = r.buf.data();
  if (same && a.is_row_major() && b.is_row_major()) {
    const double* pa = a.first();
    const double* pb = b.first();
    pool::parallel_for(n, split, [&](std::size_t i0, std::size_t i1) {
      elementwise::binary_run(out + i0, pa + i0, pb + i0, i1 - i0, 1, 1, k);
    });
    return r;
  }
  const std::size_t nd = r.ndim();
  const Strides sa = same ? Strides(a.strides) : elementwise::aligned_strides(a, nd);
  const Strides sb = same ? Strides(b.strides) : elementwise::aligned_strides(b, nd);
  const auto p = strided::plan<2>(r.shape, {sa.data(), sb.data()}, {a.first(), b.first()});
  const std::ptrdiff_t ia = p.step(0), ib = p.step(1);
  auto row = [&](std::size_t pos, const double* const* x, std::size_t cnt) {
    elementwise::binary_run(out + pos, x[0], x[1], cnt, ia, ib, k);
  };
  if (strided::wants_tiles(p))
    strided::walk_tiles(p, split.serial, row);
  else
    strided::walk_parallel(p, split, row);
  return r;
}

// One array mapped element by element into a new row-major array, on the
// pool above the grain.
template <class Kern>
NdArray row_major_unary_map(const NdArray& x, const Kern& k, pool::Split split = elementwise::kCheapSplit) {
  NdArray r = NdArray::uninit_of(x.shape);
  const std::size_t n = r.buf.size();
  if (n == 0) return r;
  double* out = r.buf.data();
  if (x.is_row_major()) {
    const double* px = x.first();
    pool::parallel_for(n, split, [&](std::size_t i0, std::size_t i1) {
      elementwise::unary_run(out + i0, px + i0, i1 - i0, 1, k);
    });
    return r;
  }
  const auto p = strided::plan<1>(x.shape, {x.strides.data()}, {x.first()});
  const std::ptrdiff_t is = p.step(0);
  auto row = [&](std::size_t pos, const double* const* s, std::size_t cnt) { elementwise::unary_run(out + pos, s[0], cnt, is, k); };
  // library-call kernels (small grains) gain from the gathered tiles; for
  // cheap kernels the extra copy costs as much as it saves
  const std::size_t grain = split.serial;
  if (strided::wants_tiles(p) && grain <= elementwise::kLibmGrain)
    strided::walk_tiles_gathered(
        p, grain, [&](std::size_t pos, const double* s, std::size_t cnt) { elementwise::unary_run(out + pos, s, cnt, 1, k); });
  else if (strided::wants_tiles(p))
    strided::walk_tiles(p, grain, row);
  else
    strided::walk_parallel(p, split, row);
  return r;
}

// One array mapped element by element, on the pool above the grain. A
// source whose elements fill one unbroken run of memory is mapped in memory
// order and the result keeps its shape, strides and first-element position
// within the run (a transposed source gives a transposed result); other
// sources give row-major results.

// The run of `len` elements from `src` mapped into a new array of x's
// layout (element (0, ..., 0) at `offset`).
template <class Kern>
NdArray map_run_keeping_layout(const NdArray& x, const double* src, std::ptrdiff_t offset, std::size_t len,
                               const Kern& k, pool::Split split) {
  NdArray r = NdArray::uninit_layout_of(x, offset, len);
  double* o = r.buf.data();
  pool::parallel_for(len, split, [&](std::size_t i0, std::size_t i1) {
    elementwise::unary_run(o + i0, src + i0, i1 - i0, 1, k);
  });
  return r;
}

// A source with gaps mapped into a new row-major array.
template <class Kern>
NdArray map_strided_to_row_major(const NdArray& x, const Kern& k, pool::Split split) {
  NdArray r = NdArray::uninit_of(x.shape);
  const std::size_t n = r.buf.size();
  if (n == 0) return r;
  const auto p = strided::plan<1>(x.shape, {x.strides.data()}, {x.first()});
  const std::ptrdiff_t is = p.step(0);
  double* out = r.buf.data();
  strided::walk_parallel(p, split, [&](std::size_t pos, const double* const* s, std::size_t cnt) {
    elementwise::unary_run(out + pos, s[0], cnt, is, k);
  });
  return r;
}


// One array mapped element by element, on the pool above the grain. A
// source whose elements fill one unbroken run of memory is mapped in memory
// order and the result keeps its shape, strides and first-element position
// within the run (a transposed source gives a transposed result); other
// sources give row-major results. (Each form builds its result where the
// caller puts it.)
template <class Kern>
NdArray layout_keeping_unary_map(const NdArray& x, const Kern& k, pool::Split split = elementwise::kCheapSplit) {
  if (x.is_row_major())  // the common case, without the axis sort of strided::dense_run
    return elementwise::map_run_keeping_layout(x, x.first(), 0, x.size(), k, split);
  std::ptrdiff_t start = 0;
  std::size_t len = 0;
  if (strided::dense_run(x.shape, x.strides, &start, &len))
    return elementwise::map_run_keeping_layout(x, x.first() + start, -start, len, k, split);
  return elementwise::map_strided_to_row_major(x, k, split);
}

}  // namespace trevask::elementwise
