// Run-time chosen vector kernels (see simd.hpp). The functions carrying a
// target attribute run only at the level cpu::pick chose them for.
#include "elementwise/simd.hpp"

#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "core/cpu.hpp"
#include "core/numeric.hpp"

// The generic vector helpers are always inlined and never cross a call
// boundary, so the baseline build's ABI note about wide vectors does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace trevask::elementwise::simd {

namespace {

#define TV_AVX2 TV_TARGET_AVX2 TV_VECTOR_INLINE
#define TV_AVX512 TV_TARGET_AVX512 TV_VECTOR_INLINE

using cpu::from_avx2;
using cpu::from_avx512;

// ---- roundings

// The rounding instruction with exceptions suppressed; NaN lanes keep the
// input (the portable floor/ceil/trunc return any NaN as it came).
template <int Imm>
TV_AVX2 __m256d round_keep_nan(__m256d x) {
  const __m256d r = _mm256_round_pd(x, Imm | _MM_FROUND_NO_EXC);
  return _mm256_blendv_pd(r, x, _mm256_cmp_pd(x, x, _CMP_UNORD_Q));
}

// Halves away from zero: t = trunc(x), then one step away from zero where
// |x - t| >= 0.5 (x - t is exact). Zeros keep their sign, infinities stay,
// a NaN comes back quiet (as from the C library's round).
TV_AVX2 __m256d round_away(__m256d x) {
  const __m256d sign = _mm256_set1_pd(-0.0);
  const __m256d t = _mm256_round_pd(x, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
  const __m256d d = _mm256_andnot_pd(sign, _mm256_sub_pd(x, t));
  const __m256d step = _mm256_or_pd(_mm256_set1_pd(1.0), _mm256_and_pd(sign, x));
  const __m256d up = _mm256_cmp_pd(d, _mm256_set1_pd(0.5), _CMP_GE_OQ);
  return _mm256_blendv_pd(t, _mm256_add_pd(t, step), up);
}

template <Rounding M>
TV_AVX2 __m256d round_one(__m256d x) {
  if constexpr (M == Rounding::floor) return round_keep_nan<_MM_FROUND_TO_NEG_INF>(x);
  if constexpr (M == Rounding::ceil) return round_keep_nan<_MM_FROUND_TO_POS_INF>(x);
  if constexpr (M == Rounding::trunc) return round_keep_nan<_MM_FROUND_TO_ZERO>(x);
  if constexpr (M == Rounding::away) return round_away(x);
}

TV_AVX2 __m256d round_scaled_one(__m256d x, __m256d p) {
  const __m256d s = _mm256_mul_pd(x, p);
  const __m256d r = _mm256_div_pd(round_away(s), p);
  const __m256d finite =
      _mm256_cmp_pd(_mm256_andnot_pd(_mm256_set1_pd(-0.0), s), _mm256_set1_pd(__builtin_huge_val()), _CMP_LT_OQ);
  return _mm256_blendv_pd(x, r, finite);
}

// The last n < 4 elements through one vector of a padded copy.
template <Rounding M>
TV_TARGET_AVX2 void round_loop(double* o, const double* a, std::size_t n) {
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) _mm256_storeu_pd(o + i, round_one<M>(_mm256_loadu_pd(a + i)));
  if (i < n) {
    double in[4] = {0.0, 0.0, 0.0, 0.0}, out[4];
    std::memcpy(in, a + i, (n - i) * sizeof(double));
    _mm256_storeu_pd(out, round_one<M>(_mm256_loadu_pd(in)));
    std::memcpy(o + i, out, (n - i) * sizeof(double));
  }
}

TV_TARGET_AVX2 void round_scaled_loop(double* o, const double* a, std::size_t n, double p) {
  const __m256d vp = _mm256_set1_pd(p);
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) _mm256_storeu_pd(o + i, round_scaled_one(_mm256_loadu_pd(a + i), vp));
  if (i < n) {
    double in[4] = {0.0, 0.0, 0.0, 0.0}, out[4];
    std::memcpy(in, a + i, (n - i) * sizeof(double));
    _mm256_storeu_pd(out, round_scaled_one(_mm256_loadu_pd(in), vp));
    std::memcpy(o + i, out, (n - i) * sizeof(double));
  }
}

// ---- integer views

// Truncation toward zero saturated at the int64 bounds, NaN -> 0 (the
// conversion gives INT64_MIN for NaN and out-of-range values, which is
// already right below -2^63).
TV_AVX512 __m256i to_int(__m256d x) {
  __m256i t = _mm256_cvttpd_epi64(x);
  t = _mm256_mask_mov_epi64(t, _mm256_cmp_pd_mask(x, _mm256_set1_pd(9223372036854775808.0), _CMP_GE_OQ),
                            _mm256_set1_epi64x(INT64_MAX));
  return _mm256_maskz_mov_epi64(_mm256_cmp_pd_mask(x, x, _CMP_ORD_Q), t);
}

template <BitOp Op>
TV_AVX512 __m256d bit_one(__m256d x, __m256d y) {
  const __m256i i = to_int(x), j = to_int(y);
  __m256i r;
  if constexpr (Op == BitOp::and_) r = _mm256_and_si256(i, j);
  if constexpr (Op == BitOp::or_) r = _mm256_or_si256(i, j);
  if constexpr (Op == BitOp::xor_) r = _mm256_xor_si256(i, j);
  if constexpr (Op == BitOp::shl) r = _mm256_sllv_epi64(i, _mm256_and_si256(j, _mm256_set1_epi64x(63)));
  if constexpr (Op == BitOp::shr) r = _mm256_srav_epi64(i, _mm256_and_si256(j, _mm256_set1_epi64x(63)));
  return _mm256_cvtepi64_pd(r);
}

// sa, sb in {0, 1}: a step-0 operand is one value for the whole run.
template <BitOp Op>
TV_TARGET_AVX512 void bit_loop(double* o, const double* a, const double* b, std::size_t n, std::ptrdiff_t sa,
                               std::ptrdiff_t sb) {
  const __m256d a0 = _mm256_set1_pd(*a), b0 = _mm256_set1_pd(*b);
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m256d x = sa ? _mm256_loadu_pd(a + i) : a0;
    const __m256d y = sb ? _mm256_loadu_pd(b + i) : b0;
    _mm256_storeu_pd(o + i, bit_one<Op>(x, y));
  }
  if (i < n) {
    double in_a[4] = {0.0, 0.0, 0.0, 0.0}, in_b[4] = {0.0, 0.0, 0.0, 0.0}, out[4];
    if (sa) std::memcpy(in_a, a + i, (n - i) * sizeof(double));
    if (sb) std::memcpy(in_b, b + i, (n - i) * sizeof(double));
    const __m256d x = sa ? _mm256_loadu_pd(in_a) : a0;
    const __m256d y = sb ? _mm256_loadu_pd(in_b) : b0;
    _mm256_storeu_pd(out, bit_one<Op>(x, y));
    std::memcpy(o + i, out, (n - i) * sizeof(double));
  }
}

TV_AVX512 __m256d bit_not_one(__m256d x) {
  return _mm256_cvtepi64_pd(_mm256_xor_si256(to_int(x), _mm256_set1_epi64x(-1)));
}

TV_TARGET_AVX512 void bit_not_loop(double* o, const double* a, std::size_t n) {
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) _mm256_storeu_pd(o + i, bit_not_one(_mm256_loadu_pd(a + i)));
  if (i < n) {
    double in[4] = {0.0, 0.0, 0.0, 0.0}, out[4];
    std::memcpy(in, a + i, (n - i) * sizeof(double));
    _mm256_storeu_pd(out, bit_not_one(_mm256_loadu_pd(in)));
    std::memcpy(o + i, out, (n - i) * sizeof(double));
  }
}

// Blocks of kBlock pairs: the lane masks of passing pairs are ANDed, then
// tested once per block. The pair tests are the portable ones (ordered
// compares; no fused multiply-add).
constexpr std::size_t kBlock = 256;

TV_AVX2 __m256d equal_mask(__m256d x, __m256d y) { return _mm256_cmp_pd(x, y, _CMP_EQ_OQ); }

TV_AVX2 __m256d close_mask(__m256d x, __m256d y, __m256d rtol, __m256d atol) {
  const __m256d sign = _mm256_set1_pd(-0.0);
  const __m256d d = _mm256_andnot_pd(sign, _mm256_sub_pd(x, y));
  const __m256d t = _mm256_add_pd(atol, _mm256_mul_pd(rtol, _mm256_andnot_pd(sign, y)));
  return _mm256_or_pd(_mm256_cmp_pd(x, y, _CMP_EQ_OQ), _mm256_cmp_pd(d, t, _CMP_LE_OQ));
}

TV_TARGET_AVX2 bool all_equal_loop(const double* p, const double* q, std::size_t n) {
  std::size_t i = 0;
  for (; i + kBlock <= n; i += kBlock) {
    __m256d acc = equal_mask(_mm256_loadu_pd(p + i), _mm256_loadu_pd(q + i));
    for (std::size_t j = i + 4; j < i + kBlock; j += 4)
      acc = _mm256_and_pd(acc, equal_mask(_mm256_loadu_pd(p + j), _mm256_loadu_pd(q + j)));
    if (_mm256_movemask_pd(acc) != 0xF) return false;
  }
  for (; i < n; ++i)
    if (!(p[i] == q[i])) return false;
  return true;
}

TV_TARGET_AVX2 bool all_close_loop(const double* p, const double* q, std::size_t n, double rtol, double atol) {
  const __m256d vr = _mm256_set1_pd(rtol), va = _mm256_set1_pd(atol);
  std::size_t i = 0;
  for (; i + kBlock <= n; i += kBlock) {
    __m256d acc = close_mask(_mm256_loadu_pd(p + i), _mm256_loadu_pd(q + i), vr, va);
    for (std::size_t j = i + 4; j < i + kBlock; j += 4)
      acc = _mm256_and_pd(acc, close_mask(_mm256_loadu_pd(p + j), _mm256_loadu_pd(q + j), vr, va));
    if (_mm256_movemask_pd(acc) != 0xF) return false;
  }
  for (; i < n; ++i) {
    const double a = p[i], b = q[i];
    if (!(a == b || __builtin_fabs(a - b) <= atol + rtol * __builtin_fabs(b))) return false;
  }
  return true;
}

// A lane is non-zero when it is not equal to 0.0 (unordered counts).
TV_AVX2 int nonzero_bits(__m256d x) { return _mm256_movemask_pd(_mm256_cmp_pd(x, _mm256_setzero_pd(), _CMP_NEQ_UQ)); }

TV_TARGET_AVX2 std::size_t count_nonzero_loop(const double* p, std::size_t n) {
  std::size_t c = 0, i = 0;
  for (; i + 4 <= n; i += 4) c += static_cast<std::size_t>(__builtin_popcount(nonzero_bits(_mm256_loadu_pd(p + i))));
  for (; i < n; ++i) c += p[i] != 0.0;
  return c;
}

// Lane selections for the positions of a 4-bit mask: the 32-bit halves of
// the chosen doubles first, in order (the rest repeat lane 0 and are never
// counted).
struct PositionTable {
  alignas(32) std::int32_t idx[16][8];
};
constexpr PositionTable make_position_table() {
  PositionTable t{};
  for (int m = 0; m < 16; ++m) {
    int k = 0;
    for (int j = 0; j < 4; ++j)
      if (m >> j & 1) {
        t.idx[m][2 * k] = 2 * j;
        t.idx[m][2 * k + 1] = 2 * j + 1;
        ++k;
      }
    for (; k < 4; ++k) {
      t.idx[m][2 * k] = 0;
      t.idx[m][2 * k + 1] = 1;
    }
  }
  return t;
}
constexpr PositionTable kPositionTable = make_position_table();

// Four positions at a time: the non-zero lanes are moved to the front of a
// register, which is stored whole (up to kPositionSpare slots past the last
// position are written); the write index then advances by their number. A
// register permutation, not a compressing store to memory, which some
// processors run as slow microcode.
TV_TARGET_AVX2 std::size_t positions_loop(double* dst, const double* p, std::size_t n) {
  std::size_t w = 0, i = 0;
  __m256d pos = _mm256_setr_pd(0.0, 1.0, 2.0, 3.0);
  const __m256d four = _mm256_set1_pd(4.0);
  for (; i + 4 <= n; i += 4) {
    const int m = nonzero_bits(_mm256_loadu_pd(p + i));
    const __m256i sel = _mm256_load_si256(reinterpret_cast<const __m256i*>(kPositionTable.idx[m]));
    _mm256_storeu_pd(dst + w, _mm256_castps_pd(_mm256_permutevar8x32_ps(_mm256_castpd_ps(pos), sel)));
    w += static_cast<std::size_t>(__builtin_popcount(static_cast<unsigned>(m)));
    pos = _mm256_add_pd(pos, four);  // exact: positions stay far below 2^53
  }
  for (; i < n; ++i)
    if (p[i] != 0.0) dst[w++] = static_cast<double>(i);
  return w;
}

// ---- maximum and minimum

// max_num / min_num on lanes: the scalar form's selects, lane by lane, on
// vectors of the generic layer (the compares give lane masks, each select
// takes one operand's bits whole).
template <Extreme E, class V, class L>
TV_VECTOR_INLINE V extreme_lanes(V a, V b) {
  const L ai = reinterpret_cast<L>(a), bi = reinterpret_cast<L>(b);
  V r;
  if constexpr (E == Extreme::max) {
    r = a > b ? a : b;
    r = a == b ? reinterpret_cast<V>(ai & bi) : r;
  } else {
    r = a < b ? a : b;
    r = a == b ? reinterpret_cast<V>(ai | bi) : r;
  }
  r = b != b ? a : r;
  return a != a ? b : r;
}

// The AVX-512 form with mask registers (GCC 12 takes combined lane masks of
// 512-bit vectors apart into scalar compares): b's bits where a <= b (for the
// minimum a >= b) or a is NaN, else a's; a & b (a | b) where a == b.
template <Extreme E>
TV_AVX512 __m512d extreme_512(__m512d a, __m512d b) {
  const __mmask8 an = _mm512_cmp_pd_mask(a, a, _CMP_UNORD_Q);
  const __mmask8 eq = _mm512_cmp_pd_mask(a, b, _CMP_EQ_OQ);
  if constexpr (E == Extreme::max) {
    const __mmask8 tb = static_cast<__mmask8>(_mm512_cmp_pd_mask(a, b, _CMP_LE_OQ) | an);
    return _mm512_mask_and_pd(_mm512_mask_blend_pd(tb, a, b), eq, a, b);
  } else {
    const __mmask8 tb = static_cast<__mmask8>(_mm512_cmp_pd_mask(a, b, _CMP_GE_OQ) | an);
    return _mm512_mask_or_pd(_mm512_mask_blend_pd(tb, a, b), eq, a, b);
  }
}

template <Extreme E>
inline double extreme_one(double a, double b) noexcept {
  return E == Extreme::max ? max_num(a, b) : min_num(a, b);
}

// Steps 0 or 1: an operand of step 0 is one value for the whole run. The
// last n % W elements (W lanes) take the scalar form.
template <Extreme E, class V, class L>
TV_VECTOR_INLINE void extreme_loop(double* o, const double* a, const double* b, std::size_t n, std::ptrdiff_t sa,
                                   std::ptrdiff_t sb) {
  constexpr std::size_t w = kLanes<V>;
  std::size_t i = 0;
  if (sa && sb) {
    for (; i + w <= n; i += w) vstore(o + i, extreme_lanes<E, V, L>(vload<V>(a + i), vload<V>(b + i)));
    for (; i < n; ++i) o[i] = extreme_one<E>(a[i], b[i]);
  } else if (sa) {
    const double y = *b;
    const V vy = vsplat<V>(y);
    for (; i + w <= n; i += w) vstore(o + i, extreme_lanes<E, V, L>(vload<V>(a + i), vy));
    for (; i < n; ++i) o[i] = extreme_one<E>(a[i], y);
  } else {
    const double x = *a;
    const V vx = vsplat<V>(x);
    for (; i + w <= n; i += w) vstore(o + i, extreme_lanes<E, V, L>(vx, vload<V>(b + i)));
    for (; i < n; ++i) o[i] = extreme_one<E>(x, b[i]);
  }
}

template <Extreme E>
void extreme_baseline(double* o, const double* a, const double* b, std::size_t n, std::ptrdiff_t sa,
                      std::ptrdiff_t sb) {
  extreme_loop<E, v2d, v2l>(o, a, b, n, sa, sb);
}
template <Extreme E>
TV_TARGET_AVX2 void extreme_avx2(double* o, const double* a, const double* b, std::size_t n, std::ptrdiff_t sa,
                                 std::ptrdiff_t sb) {
  extreme_loop<E, v4d, v4l>(o, a, b, n, sa, sb);
}
// extreme_loop with the mask-register lanes.
template <Extreme E>
TV_TARGET_AVX512 void extreme_avx512(double* o, const double* a, const double* b, std::size_t n,
                                     std::ptrdiff_t sa, std::ptrdiff_t sb) {
  std::size_t i = 0;
  if (sa && sb) {
    for (; i + 8 <= n; i += 8) _mm512_storeu_pd(o + i, extreme_512<E>(_mm512_loadu_pd(a + i), _mm512_loadu_pd(b + i)));
    for (; i < n; ++i) o[i] = extreme_one<E>(a[i], b[i]);
  } else if (sa) {
    const double y = *b;
    const __m512d vy = _mm512_set1_pd(y);
    for (; i + 8 <= n; i += 8) _mm512_storeu_pd(o + i, extreme_512<E>(_mm512_loadu_pd(a + i), vy));
    for (; i < n; ++i) o[i] = extreme_one<E>(a[i], y);
  } else {
    const double x = *a;
    const __m512d vx = _mm512_set1_pd(x);
    for (; i + 8 <= n; i += 8) _mm512_storeu_pd(o + i, extreme_512<E>(vx, _mm512_loadu_pd(b + i)));
    for (; i < n; ++i) o[i] = extreme_one<E>(x, b[i]);
  }
}

#undef TV_AVX2
#undef TV_AVX512

}  // namespace

bool round_row(Rounding mode, double* o, const double* a, std::size_t n) noexcept {
  using Fn = void (*)(double*, const double*, std::size_t);
  Fn f = nullptr;
  switch (mode) {
    case Rounding::floor: f = from_avx2<Fn>(round_loop<Rounding::floor>); break;
    case Rounding::ceil: f = from_avx2<Fn>(round_loop<Rounding::ceil>); break;
    case Rounding::trunc: f = from_avx2<Fn>(round_loop<Rounding::trunc>); break;
    case Rounding::away: f = from_avx2<Fn>(round_loop<Rounding::away>); break;
  }
  if (!f) return false;
  f(o, a, n);
  return true;
}

bool round_scaled_row(double* o, const double* a, std::size_t n, double p) noexcept {
  const auto f = from_avx2(round_scaled_loop);
  if (!f) return false;
  f(o, a, n, p);
  return true;
}

bool bit_row(BitOp op, double* o, const double* a, const double* b, std::size_t n, std::ptrdiff_t sa,
             std::ptrdiff_t sb) noexcept {
  using Fn = void (*)(double*, const double*, const double*, std::size_t, std::ptrdiff_t, std::ptrdiff_t);
  Fn f = nullptr;
  switch (op) {
    case BitOp::and_: f = from_avx512<Fn>(bit_loop<BitOp::and_>); break;
    case BitOp::or_: f = from_avx512<Fn>(bit_loop<BitOp::or_>); break;
    case BitOp::xor_: f = from_avx512<Fn>(bit_loop<BitOp::xor_>); break;
    case BitOp::shl: f = from_avx512<Fn>(bit_loop<BitOp::shl>); break;
    case BitOp::shr: f = from_avx512<Fn>(bit_loop<BitOp::shr>); break;
  }
  if (!f) return false;
  if (n) f(o, a, b, n, sa, sb);
  return true;
}

bool bit_not_row(double* o, const double* a, std::size_t n) noexcept {
  const auto f = from_avx512(bit_not_loop);
  if (!f) return false;
  f(o, a, n);
  return true;
}

bool extreme_row(Extreme op, double* o, const double* a, const double* b, std::size_t n, std::ptrdiff_t sa,
                 std::ptrdiff_t sb) noexcept {
  using Fn = void (*)(double*, const double*, const double*, std::size_t, std::ptrdiff_t, std::ptrdiff_t);
  const Fn f = op == Extreme::max
                   ? cpu::pick<Fn>(extreme_baseline<Extreme::max>, extreme_avx2<Extreme::max>,
                                   extreme_avx512<Extreme::max>)
                   : cpu::pick<Fn>(extreme_baseline<Extreme::min>, extreme_avx2<Extreme::min>,
                                   extreme_avx512<Extreme::min>);
  f(o, a, b, n, sa, sb);
  return true;
}

bool all_equal_run(bool* result, const double* p, const double* q, std::size_t n) noexcept {
  const auto f = from_avx2(all_equal_loop);
  if (!f) return false;
  *result = f(p, q, n);
  return true;
}

bool all_close_run(bool* result, const double* p, const double* q, std::size_t n, double rtol, double atol) noexcept {
  const auto f = from_avx2(all_close_loop);
  if (!f) return false;
  *result = f(p, q, n, rtol, atol);
  return true;
}

bool count_nonzero_run(std::size_t* count, const double* p, std::size_t n) noexcept {
  const auto f = from_avx2(count_nonzero_loop);
  if (!f) return false;
  *count = f(p, n);
  return true;
}

bool nonzero_positions_run(std::size_t* count, double* dst, const double* p, std::size_t n) noexcept {
  const auto f = from_avx2(positions_loop);
  if (!f) return false;
  *count = f(dst, p, n);
  return true;
}

}  // namespace trevask::elementwise::simd
