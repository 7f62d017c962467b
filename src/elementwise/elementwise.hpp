// Element-wise machinery shared by the element-wise functions, the array
// operators and other subsystems:
//
// - `broadcast_binary_op(a, b, kernel)`: two arrays paired by broadcasting
//   into a new row-major array (the shape rule and its messages included);
// - `parallel_unary_map(x, kernel)`: one array into a new row-major array;
// - `sequential_unary_map(x, kernel)`: one array into a new array; a source
//   filling one unbroken run keeps its layout;
// - `equality_tolerance` (the integer value of an element for the bitwise
//   functions is `saturate_i64`, and `max_num`/`min_num` are core/numeric.hpp's).
//
// Kernels are small function objects `double operator()(double) const` or
// `double operator()(double, double) const`; they are inlined into the loops
// and must be pure (they run on pool threads and may be vectorised).
// Operands are read in place through their strides (stride 0 along
// broadcast axes); nothing is copied or expanded. Results never depend on
// how the pool splits the work: every map runs on the pool above its grain
// (`pool::Split`: contiguous runs in pieces of `piece` elements, the walks
// over other layouts with `serial` as their grain).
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
#include "elementwise/simd.hpp"

namespace trevask {

// Two floats are equal for `equal`, `not_equal`, `==`, `!=` and the
// imaginary-part test when |a - b| < equality_tolerance (strictly).
inline constexpr double equality_tolerance = 1e-12;

namespace ew {

// Pool grains, in elements (core/grains.hpp): cheap kernels (a few
// instructions each) and C library calls (tens of nanoseconds each).
using pool::kCheapGrain;
using pool::kCheapSplit;
using pool::kLibmGrain;
using pool::kLibmSplit;

// An iteration plan over a result of row-major layout: axes of length 1
// dropped, axes merged where every operand steps through them as one.
// `len` runs outer to inner; s[k] are operand k's strides per axis.
struct Plan {
  std::size_t n = 0;
  SmallVec<std::size_t> len;
  SmallVec<std::ptrdiff_t> s[2];
  std::size_t inner() const noexcept { return len.back(); }
};

// Builds the plan for `shape` with operand strides already aligned to it
// (stride 0 on broadcast axes). `n` is the element count (> 0).
template <int K>
inline void build_plan(Plan& p, std::span<const std::size_t> shape, const std::ptrdiff_t* const* strides,
                       std::size_t n) {
  TV_ASSERT(n > 0);
  p.n = n;
  for (std::size_t i = 0; i < shape.size(); ++i) {
    const std::size_t d = shape[i];
    if (d == 1) continue;
    if (!p.len.empty()) {
      bool merge = true;
      for (int k = 0; k < K; ++k)
        if (p.s[k].back() != strides[k][i] * static_cast<std::ptrdiff_t>(d)) merge = false;
      if (merge) {
        p.len.back() *= d;
        for (int k = 0; k < K; ++k) p.s[k].back() = strides[k][i];
        continue;
      }
    }
    p.len.push_back(d);
    for (int k = 0; k < K; ++k) p.s[k].push_back(strides[k][i]);
  }
  if (p.len.empty()) {
    p.len.push_back(1);
    for (int k = 0; k < K; ++k) p.s[k].push_back(0);
  }
}

// Runs elements [e0, e1) of the plan (row-major positions of the result):
// row(out, src0[, src1], count) over each piece of a run of the innermost
// axis. Offsets of the outer axes advance like an odometer.
template <int K, class Row>
inline void run_range(const Plan& p, const double* const* firsts, double* out, std::size_t e0, std::size_t e1,
                      Row& row) {
  if (e0 >= e1) return;
  const std::size_t nd = p.len.size();
  const std::size_t inner = p.len[nd - 1];
  SmallVec<std::size_t> idx(nd, 0);
  std::ptrdiff_t off[2] = {0, 0};
  // decompose e0 into (outer indices, column)
  std::size_t r = e0 / inner;
  std::size_t j = e0 % inner;
  for (std::size_t ax = nd - 1; ax-- > 0;) {
    idx[ax] = r % p.len[ax];
    r /= p.len[ax];
    for (int k = 0; k < K; ++k) off[k] += static_cast<std::ptrdiff_t>(idx[ax]) * p.s[k][ax];
  }
  double* o = out + e0;
  std::size_t left = e1 - e0;
  for (;;) {
    const std::size_t cnt = inner - j < left ? inner - j : left;
    const std::ptrdiff_t jj = static_cast<std::ptrdiff_t>(j);
    if constexpr (K == 1)
      row(o, firsts[0] + off[0] + jj * p.s[0][nd - 1], cnt);
    else
      row(o, firsts[0] + off[0] + jj * p.s[0][nd - 1], firsts[1] + off[1] + jj * p.s[1][nd - 1], cnt);
    o += cnt;
    left -= cnt;
    if (left == 0) return;
    j = 0;
    for (std::size_t ax = nd - 1; ax-- > 0;) {
      if (++idx[ax] < p.len[ax]) {
        for (int k = 0; k < K; ++k) off[k] += p.s[k][ax];
        break;
      }
      for (int k = 0; k < K; ++k) off[k] -= p.s[k][ax] * static_cast<std::ptrdiff_t>(idx[ax] - 1);
      idx[ax] = 0;
    }
  }
}

// Runs the plan on the pool (above `grain` elements) or inline.
template <int K, class Row>
inline void run_plan(const Plan& p, const double* const* firsts, double* out, std::size_t grain, Row&& row) {
  pool::parallel_for(p.n, grain, [&](std::size_t e0, std::size_t e1) { run_range<K>(p, firsts, out, e0, e1, row); });
}

// Side of the square tiles of the blocked walk over transposed 2-D data.
inline constexpr std::size_t kTile = 32;

// For a 2-D plan where some operand steps through the inner axis with a
// stride other than 0 or 1 and through the outer axis with unit stride
// (a transpose), a tiled walk keeps both the reads and the writes in cache.
template <int K>
inline bool wants_tiles(const Plan& p) noexcept {
  if (p.len.size() != 2 || p.len[0] < kTile || p.len[1] < kTile) return false;
  for (int k = 0; k < K; ++k)
    if (p.s[k][1] != 0 && p.s[k][1] != 1 && (p.s[k][0] == 1 || p.s[k][0] == -1)) return true;
  return false;
}

// The tiled walk: tiles of rows [i0, i0 + kTile) and columns [j0, j0 + kTile),
// each tile row handed to row(o, src0[, src1], count) like run_range does.
template <int K, class Row>
inline void run_tiles(const Plan& p, const double* const* firsts, double* out, std::size_t grain, Row&& row) {
  const std::size_t rows = p.len[0], cols = p.len[1];
  const std::size_t row_tiles = (rows + kTile - 1) / kTile;
  const std::size_t g = grain / (kTile * cols) ? grain / (kTile * cols) : 1;
  pool::parallel_for(row_tiles, g, [&](std::size_t t0, std::size_t t1) {
    for (std::size_t t = t0; t < t1; ++t) {
      const std::size_t i0 = t * kTile, i1 = i0 + kTile < rows ? i0 + kTile : rows;
      for (std::size_t j0 = 0; j0 < cols; j0 += kTile) {
        const std::size_t cnt = j0 + kTile < cols ? kTile : cols - j0;
        const std::ptrdiff_t jj = static_cast<std::ptrdiff_t>(j0);
        for (std::size_t i = i0; i < i1; ++i) {
          const std::ptrdiff_t ii = static_cast<std::ptrdiff_t>(i);
          double* o = out + i * cols + j0;
          if constexpr (K == 1)
            row(o, firsts[0] + ii * p.s[0][0] + jj * p.s[0][1], cnt);
          else
            row(o, firsts[0] + ii * p.s[0][0] + jj * p.s[0][1], firsts[1] + ii * p.s[1][0] + jj * p.s[1][1], cnt);
        }
      }
    }
  });
}

// The tiled walk of one operand: each tile is first gathered into a small
// block in result order (reads of whole runs along the operand's unit-stride
// axis, so the cache misses overlap), then mapped row by row with unit
// stride: row(o, src, count).
template <class Row>
inline void run_tiles_gathered(const Plan& p, const double* first, double* out, std::size_t grain, Row&& row) {
  const std::size_t rows = p.len[0], cols = p.len[1];
  const std::ptrdiff_t s0 = p.s[0][0], s1 = p.s[0][1];
  const std::size_t row_tiles = (rows + kTile - 1) / kTile;
  const std::size_t g = grain / (kTile * cols) ? grain / (kTile * cols) : 1;
  pool::parallel_for(row_tiles, g, [&](std::size_t t0, std::size_t t1) {
    alignas(64) double block[kTile * kTile];
    for (std::size_t t = t0; t < t1; ++t) {
      const std::size_t i0 = t * kTile, h = i0 + kTile < rows ? kTile : rows - i0;
      for (std::size_t j0 = 0; j0 < cols; j0 += kTile) {
        const std::size_t cnt = j0 + kTile < cols ? kTile : cols - j0;
        const double* base = first + static_cast<std::ptrdiff_t>(i0) * s0 + static_cast<std::ptrdiff_t>(j0) * s1;
        for (std::size_t j = 0; j < cnt; ++j) {
          const double* col = base + static_cast<std::ptrdiff_t>(j) * s1;
          for (std::size_t i = 0; i < h; ++i) block[i * kTile + j] = col[static_cast<std::ptrdiff_t>(i) * s0];
        }
        for (std::size_t i = 0; i < h; ++i) row(out + (i0 + i) * cols + j0, block + i * kTile, cnt);
      }
    }
  });
}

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

}  // namespace ew

// The element-wise pairing of two arrays by broadcasting: the result (new,
// row-major) holds kernel(a element, b element) at every position of the
// common shape. Throws ValueError "Incompatible shapes for broadcasting: ..."
// or "Broadcasting failed". Large results are computed on the pool.
template <class Kern>
NdArray broadcast_binary_op(const NdArray& a, const NdArray& b, const Kern& k,
                            pool::Split split = ew::kCheapSplit) {
  Shape common;
  const bool same = !ew::broadcast_shape(a.shape, b.shape, common);
  NdArray r = NdArray::uninit(same ? Shape(a.shape) : std::move(common));
  const std::size_t n = r.buf.size();
  if (n == 0) return r;
  double* out = r.buf.data();
  if (same && a.is_row_major() && b.is_row_major()) {
    const double* pa = a.first();
    const double* pb = b.first();
    pool::parallel_for(n, split, [&](std::size_t i0, std::size_t i1) {
      ew::binary_run(out + i0, pa + i0, pb + i0, i1 - i0, 1, 1, k);
    });
    return r;
  }
  const std::size_t nd = r.ndim();
  const Strides sa = same ? Strides(a.strides) : ew::aligned_strides(a, nd);
  const Strides sb = same ? Strides(b.strides) : ew::aligned_strides(b, nd);
  const std::ptrdiff_t* st[2] = {sa.data(), sb.data()};
  ew::Plan p;
  ew::build_plan<2>(p, r.shape, st, n);
  const double* firsts[2] = {a.first(), b.first()};
  const std::ptrdiff_t ia = p.s[0].back(), ib = p.s[1].back();
  auto row = [&](double* o, const double* x, const double* y, std::size_t cnt) {
    ew::binary_run(o, x, y, cnt, ia, ib, k);
  };
  if (ew::wants_tiles<2>(p))
    ew::run_tiles<2>(p, firsts, out, split.serial, row);
  else
    ew::run_plan<2>(p, firsts, out, split.serial, row);
  return r;
}

// One array mapped element by element into a new row-major array, on the
// pool above the grain.
template <class Kern>
NdArray parallel_unary_map(const NdArray& x, const Kern& k, pool::Split split = ew::kCheapSplit) {
  NdArray r = NdArray::uninit(Shape(x.shape));
  const std::size_t n = r.buf.size();
  if (n == 0) return r;
  double* out = r.buf.data();
  if (x.is_row_major()) {
    const double* px = x.first();
    pool::parallel_for(n, split, [&](std::size_t i0, std::size_t i1) {
      ew::unary_run(out + i0, px + i0, i1 - i0, 1, k);
    });
    return r;
  }
  const std::ptrdiff_t* st[1] = {x.strides.data()};
  ew::Plan p;
  ew::build_plan<1>(p, x.shape, st, n);
  const double* firsts[1] = {x.first()};
  const std::ptrdiff_t is = p.s[0].back();
  auto row = [&](double* o, const double* s, std::size_t cnt) { ew::unary_run(o, s, cnt, is, k); };
  // library-call kernels (small grains) gain from the gathered tiles; for
  // cheap kernels the extra copy costs as much as it saves
  const std::size_t grain = split.serial;
  if (ew::wants_tiles<1>(p) && grain <= ew::kLibmGrain)
    ew::run_tiles_gathered(p, firsts[0], out, grain,
                           [&](double* o, const double* s, std::size_t cnt) { ew::unary_run(o, s, cnt, 1, k); });
  else if (ew::wants_tiles<1>(p))
    ew::run_tiles<1>(p, firsts, out, grain, row);
  else
    ew::run_plan<1>(p, firsts, out, grain, row);
  return r;
}

// One array mapped element by element, on the pool above the grain. A
// source whose elements fill one unbroken run of memory is mapped in memory
// order and the result keeps its shape, strides and first-element position
// within the run (a transposed source gives a transposed result); other
// sources give row-major results.
template <class Kern>
NdArray sequential_unary_map(const NdArray& x, const Kern& k, pool::Split split = ew::kCheapSplit) {
  std::ptrdiff_t start = 0;
  std::size_t len = 0;
  auto map_run = [&](double* o, const double* s) {
    pool::parallel_for(len, split, [&](std::size_t i0, std::size_t i1) {
      ew::unary_run(o + i0, s + i0, i1 - i0, 1, k);
    });
  };
  if (x.is_row_major()) {  // the common case, without the axis sort of dense_run
    len = x.size();
    Buffer b = Buffer::uninit(len);
    map_run(b.data(), x.first());
    return NdArray(Shape(x.shape), Strides(x.strides), 0, std::move(b));
  }
  if (dense_run(x.shape, x.strides, &start, &len)) {
    Buffer b = Buffer::uninit(len);
    map_run(b.data(), x.first() + start);
    return NdArray(Shape(x.shape), Strides(x.strides), -start, std::move(b));
  }
  NdArray r = NdArray::uninit(Shape(x.shape));
  const std::size_t n = r.buf.size();
  if (n == 0) return r;
  const std::ptrdiff_t* st[1] = {x.strides.data()};
  ew::Plan p;
  ew::build_plan<1>(p, x.shape, st, n);
  const double* firsts[1] = {x.first()};
  const std::ptrdiff_t is = p.s[0].back();
  auto row = [&](double* o, const double* s, std::size_t cnt) { ew::unary_run(o, s, cnt, is, k); };
  ew::run_plan<1>(p, firsts, r.buf.data(), split.serial, row);
  return r;
}

}  // namespace trevask
