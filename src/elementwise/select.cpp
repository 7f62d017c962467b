// Selection by condition (`where`) and the imaginary-part test
// (`iscomplex_cpx`).
#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

#include "core/cpu.hpp"
#include "core/strided.hpp"
#include "elementwise/elementwise.hpp"
#include "elementwise/functions.hpp"
#include "elementwise/simd.hpp"

// The vector helpers below are always inlined and never cross a call
// boundary, so the baseline build's ABI note about wide vectors does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace trevask::elementwise {

namespace {

// o[i] = c[i] != 0.0 ? x[i] : y[i] without a branch: the compare gives a
// lane mask (NaN is non-zero, both zeros are zero) that picks the bits of x
// or y, so the chosen element is copied as it is (-0.0 and NaN payloads
// included) and a random condition costs what a sorted one does.
template <class V, class L>
TV_VECTOR_INLINE void select_lanes(double* o, const double* c, const double* x, const double* y, std::size_t n) {
  constexpr std::size_t w = kLanes<V>;
  const V zero = vsplat<V>(0.0);
  std::size_t i = 0;
  for (; i + w <= n; i += w) {
    const L m = vload<V>(c + i) != zero;
    const L r = (m & reinterpret_cast<L>(vload<V>(x + i))) | (~m & reinterpret_cast<L>(vload<V>(y + i)));
    vstore(o + i, reinterpret_cast<V>(r));
  }
  for (; i < n; ++i) {
    const std::uint64_t m = std::uint64_t(0) - std::uint64_t(c[i] != 0.0);
    o[i] = std::bit_cast<double>((std::bit_cast<std::uint64_t>(x[i]) & m) | (std::bit_cast<std::uint64_t>(y[i]) & ~m));
  }
}

void select_baseline(double* o, const double* c, const double* x, const double* y, std::size_t n) {
  select_lanes<v2d, v2l>(o, c, x, y, n);
}
TV_TARGET_AVX2 void select_avx2(double* o, const double* c, const double* x, const double* y, std::size_t n) {
  select_lanes<v4d, v4l>(o, c, x, y, n);
}
TV_TARGET_AVX512 void select_avx512(double* o, const double* c, const double* x, const double* y, std::size_t n) {
  select_lanes<v8d, v8l>(o, c, x, y, n);
}

}  // namespace

// Three-argument form: elements paired by row-major position, no
// broadcasting; the result has the condition's shape.
NdArray where(const NdArray& cond, const NdArray& x, const NdArray& y) {
  const std::size_t n = cond.size();
  if (x.size() < n || y.size() < n) shape_error(ShapeErr::IncompatibleShape);
  NdArray r = NdArray::uninit(Shape(cond.shape));
  if (n == 0) return r;
  Buffer hc, hx, hy;
  const double* pc = strided::row_major_read(cond, hc);
  const double* px = strided::row_major_read(x, hx);
  const double* py = strided::row_major_read(y, hy);
  double* out = r.buf.data();
  const auto select = cpu::pick(&select_baseline, &select_avx2, &select_avx512);
  pool::parallel_for(n, kCheapSplit, [&](std::size_t i0, std::size_t i1) {
    select(out + i0, pc + i0, px + i0, py + i0, i1 - i0);
  });
  return r;
}

// One-argument form: per axis, the positions of the non-zero elements
// (NaN is non-zero, ±0.0 is zero) in row-major order, as floats.
std::vector<Buffer> where(const NdArray& cond) {
  const std::size_t nd = cond.ndim();
  const std::size_t lists = nd ? nd : 1;
  const double* first = cond.first();
  std::size_t count = 0;
  if (cond.is_row_major()) {
    const std::size_t n = cond.size();
    if (!simd::count_nonzero_run(&count, first, n))
      for (std::size_t i = 0; i < n; ++i) count += first[i] != 0.0;
  } else {
    strided::for_each_offset(cond.shape, cond.strides, [&](std::ptrdiff_t off) { count += first[off] != 0.0; });
  }
  std::vector<Buffer> out;
  out.reserve(lists);
  // spare slots: the scans below write past the last position (the element
  // loops every position, advancing only past the non-zero ones; the vector
  // run whole registers)
  for (std::size_t k = 0; k < lists; ++k) {
    out.push_back(Buffer::uninit(count + simd::kPositionSpare));
    out.back().truncate(count);
  }
  if (count && nd == 0) {
    out[0][0] = 0.0;
  } else if (count) {
    // rows along the last axis, walked by the outer axes' odometer
    const std::size_t inner = cond.shape[nd - 1];
    const std::ptrdiff_t is = cond.strides[nd - 1];
    const std::size_t rows = cond.size() / inner;
    const std::span<const std::size_t> outer = std::span<const std::size_t>(cond.shape).first(nd - 1);
    strided::Cursor<1> rowpos(outer, {std::span<const std::ptrdiff_t>(cond.strides).first(nd - 1)});
    const std::span<const std::size_t> idx = rowpos.index();
    std::size_t w = 0;
    double* last = out[nd - 1].data();
    for (std::size_t r = 0; r < rows; ++r) {
      const double* p = first + rowpos.off[0];
      std::size_t found;
      if (is == 1 && simd::nonzero_positions_run(&found, last + w, p, inner)) {
        for (std::size_t k = 0; k + 1 < nd; ++k) {
          double* o = out[k].data() + w;
          const double v = static_cast<double>(idx[k]);
          for (std::size_t i = 0; i < found; ++i) o[i] = v;
        }
        w += found;
      } else if (nd == 1) {
        double jd = 0.0;  // positions are exact in a double
        for (std::size_t j = 0; j < inner; ++j, jd += 1.0) {
          last[w] = jd;
          w += p[static_cast<std::ptrdiff_t>(j) * is] != 0.0;
        }
      } else if (nd == 2) {
        double* o = out[0].data();
        const double v = static_cast<double>(idx[0]);
        double jd = 0.0;
        for (std::size_t j = 0; j < inner; ++j, jd += 1.0) {
          o[w] = v;
          last[w] = jd;
          w += p[static_cast<std::ptrdiff_t>(j) * is] != 0.0;
        }
      } else {
        double jd = 0.0;
        for (std::size_t j = 0; j < inner; ++j, jd += 1.0) {
          for (std::size_t k = 0; k + 1 < nd; ++k) out[k].data()[w] = static_cast<double>(idx[k]);
          last[w] = jd;
          w += p[static_cast<std::ptrdiff_t>(j) * is] != 0.0;
        }
      }
      rowpos.next();
    }
  }
  return out;
}

NdArray iscomplex_cpx(Buffer imag) {
  // 1.0 when |imag| > equality_tolerance (NaN gives 0.0)
  for (std::size_t i = 0; i < imag.size(); ++i) imag[i] = std::fabs(imag[i]) > equality_tolerance ? 1.0 : 0.0;
  return NdArray::vector(std::move(imag));
}

}  // namespace trevask::elementwise
