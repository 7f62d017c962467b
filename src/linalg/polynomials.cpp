// Polynomials given as coefficient arrays, highest degree first: evaluation,
// derivative, integral, sum, difference, product, roots and least-squares fit.
//
// Every formula is evaluated in the order written, each operation rounded on
// its own (the build disables contraction into fused multiply-adds), so the
// results are the same bits on every machine. Powers come from `int_power`,
// never from the C library's pow. All functions run on the calling thread
// (their entry points hold the interpreter lock); the passes of polyder_zq
// and polyint_zq and the fit can be interrupted (core/interrupt.hpp).
#include "linalg/polynomials.hpp"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "core/cpu.hpp"
#include "core/ordered.hpp"
#include "core/strided.hpp"

// The vector helpers are always inlined and never cross a call boundary, so
// the baseline build's note about passing wide vectors does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace trevask::linalg {

namespace {

// ---------------------------------------------------------------------------
// Powers

// int_power(x, e), x raised to a signed 32-bit power: binary exponentiation
// from the lowest bit. With u = |e|: r = x when u is odd, else 1.0; while
// u >> 1 is not zero: u >>= 1, x = x * x, and r = r * x when u is odd. The
// result is r, or 1.0 / r for e < 0; the zeroth power is 1.0 for every x.
//
// It is evaluated for many x at once: the squarings x, x*x, ... form a ladder
// computed once per x and shared by every exponent, and each power replays
// only its r-multiplications, the same operations in the same order.

// Values whose powers are formed together by the ladder helpers below (the
// Vandermonde rows of the fit; evaluation keeps its own lanes in registers).
constexpr std::size_t kBlock = 256;

// Squaring levels int_power uses for exponents of magnitude up to `umax`:
// level b holds x^(2^b).
int ladder_levels(std::uint32_t umax) { return umax <= 1 ? 1 : 32 - __builtin_clz(umax); }

// The squaring ladder of cnt values: lad[b * kBlock + t] = x_t squared b times,
// the same products int_power forms.
void build_ladder(const double* x, std::size_t cnt, int levels, double* lad) {
  std::memcpy(lad, x, cnt * sizeof(double));
  for (int b = 1; b < levels; ++b) {
    const double* prev = lad + static_cast<std::size_t>(b - 1) * kBlock;
    double* cur = lad + static_cast<std::size_t>(b) * kBlock;
    for (std::size_t t = 0; t < cnt; ++t) cur[t] = prev[t] * prev[t];
  }
}

// out[t] = int_power(x_t, e) for the cnt values of a ladder: the same
// multiplications in the same order, the squarings taken from the ladder.
void replay_power(std::int32_t e, const double* lad, std::size_t cnt, double* out) {
  std::uint32_t u = e < 0 ? 0u - static_cast<std::uint32_t>(e) : static_cast<std::uint32_t>(e);
  if (u & 1u)
    std::memcpy(out, lad, cnt * sizeof(double));
  else
    std::fill(out, out + cnt, 1.0);
  std::size_t b = 0;
  while (u >> 1) {
    u >>= 1;
    ++b;
    if (u & 1u) {
      const double* xb = lad + b * kBlock;
      for (std::size_t t = 0; t < cnt; ++t) out[t] = out[t] * xb[t];
    }
  }
  if (e < 0)
    for (std::size_t t = 0; t < cnt; ++t) out[t] = 1.0 / out[t];
}

// Exponents are counted in 32 bits.
std::int32_t exponent(std::uint64_t e) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(e)); }

// Levels needed for the exponents 0 ... emax (as 32-bit exponents).
int levels_for(std::uint64_t emax) {
  if (emax > static_cast<std::uint64_t>(INT32_MAX)) return 32;
  return ladder_levels(static_cast<std::uint32_t>(emax));
}

// ---------------------------------------------------------------------------
// Shared pieces

// Storage for n doubles that must be obtainable: a size that overflows is a
// memory error, as is one the allocator refuses.
Buffer zeroed_checked(std::size_t rows, std::size_t cols) {
  std::size_t n;
  if (__builtin_mul_overflow(rows, cols, &n) || n > static_cast<std::size_t>(PTRDIFF_MAX) / sizeof(double))
    throw std::bad_alloc();
  return Buffer::zeroed(n);
}

NdArray empty_vector() { return NdArray::vector(Buffer()); }

// ---------------------------------------------------------------------------
// Evaluation

// Values evaluated together, held in registers across the terms (polyfit
// uses the same count for its running sums).
constexpr std::size_t kLanes = 8;

// y[t] = +0.0 + c_0 x_t^(n-1) + ... + c_(n-1) x_t^0 for the NV * (lanes of V)
// values at x, built for vector level L: every lane runs the same operations
// as one scalar evaluation, each sum with the accumulator and each term with
// the coefficient as the first operand (acc_add, acc_mul: of two NaNs, that
// one passes on; NanCoefficients tells whether a coefficient is NaN).
template <cpu::Level L, class V, int NV, bool NanCoefficients>
[[gnu::always_inline]] inline void polyval_lanes(const double* c, std::size_t n, int levels, const double* x,
                                                 double* y) {
  V lad[32][NV];
  for (int v = 0; v < NV; ++v) std::memcpy(&lad[0][v], x + v * (sizeof(V) / sizeof(double)), sizeof(V));
  for (int b = 1; b < levels; ++b)
    for (int v = 0; v < NV; ++v) lad[b][v] = lad[b - 1][v] * lad[b - 1][v];
  V acc[NV];
  for (int v = 0; v < NV; ++v) acc[v] = V{} + 0.0;
  const V one = V{} + 1.0;
  for (std::size_t k = 0; k < n; ++k) {
    const std::int32_t e = exponent(n - 1 - k);
    std::uint32_t u = e < 0 ? 0u - static_cast<std::uint32_t>(e) : static_cast<std::uint32_t>(e);
    V p[NV];
    for (int v = 0; v < NV; ++v) p[v] = (u & 1u) ? lad[0][v] : one;
    for (int b = 1; u >> 1; ++b) {
      u >>= 1;
      if (u & 1u)
        for (int v = 0; v < NV; ++v) p[v] = p[v] * lad[b][v];
    }
    if (e < 0)
      for (int v = 0; v < NV; ++v) p[v] = one / p[v];
    const V ck = V{} + c[k];
    for (int v = 0; v < NV; ++v) {
      // without a NaN coefficient a product meets one NaN at most: any order
      const V term = NanCoefficients ? acc_mul<L>(ck, p[v]) : p[v] * ck;
      acc[v] = acc_add<L>(acc[v], term);
    }
  }
  for (int v = 0; v < NV; ++v) std::memcpy(y + v * (sizeof(V) / sizeof(double)), &acc[v], sizeof(V));
}

template <cpu::Level L, class V, int NV, bool NanCoefficients>
[[gnu::always_inline]] inline void polyval_run(const double* c, std::size_t n, const double* x, std::size_t count,
                                               double* y) {
  constexpr std::size_t Lanes = NV * (sizeof(V) / sizeof(double));
  const int levels = levels_for(n - 1);
  std::size_t t = 0;
  for (; t + Lanes <= count; t += Lanes) polyval_lanes<L, V, NV, NanCoefficients>(c, n, levels, x + t, y + t);
  if (t < count) {
    double xs[Lanes] = {}, ys[Lanes];
    std::memcpy(xs, x + t, (count - t) * sizeof(double));
    polyval_lanes<L, V, NV, NanCoefficients>(c, n, levels, xs, ys);
    std::memcpy(y + t, ys, (count - t) * sizeof(double));
  }
}

// The same loop built for AVX2 (twice the lanes: the sums' latency is then
// hidden) and for the baseline. Neither build fuses a multiply with an add,
// so both give the same bits.
template <bool NanCoefficients>
TV_TARGET_AVX2 void polyval_avx2(const double* c, std::size_t n, const double* x, std::size_t count, double* y) {
  polyval_run<cpu::Level::avx2, v4d, 4, NanCoefficients>(c, n, x, count, y);
}

template <bool NanCoefficients>
void polyval_baseline(const double* c, std::size_t n, const double* x, std::size_t count, double* y) {
  polyval_run<cpu::Level::baseline, v2d, 4, NanCoefficients>(c, n, x, count, y);
}

void polyval_body(const double* c, std::size_t n, const double* x, std::size_t count, double* y) {
  if (n == 0) {
    std::fill(y, y + count, 0.0);
    return;
  }
  if (std::any_of(c, c + n, [](double v) { return v != v; }))
    cpu::pick(polyval_baseline<true>, polyval_avx2<true>, polyval_avx2<true>)(c, n, x, count, y);
  else
    cpu::pick(polyval_baseline<false>, polyval_avx2<false>, polyval_avx2<false>)(c, n, x, count, y);
}

// ---------------------------------------------------------------------------
// Roots

// Eigenvalue estimates of the companion matrix of c_0 ... c_n (n >= 3): a
// fixed number of unshifted QR steps A <- R Q, Q and R from modified
// Gram-Schmidt.
//
// The factorisation runs column by column: once column l of Q is known,
// every later column j is projected on it (r = Q[0][l] v_0 + Q[1][l] v_1 +
// ..., then v -= r Q[:, l]). Each column thus sees its projections in the
// order l = 0, 1, ..., each against its current values, exactly as when the
// columns are handled one after the other; the later columns are only
// updated side by side, which lets the loops run along rows.
Buffer companion_qr_roots(const double* c, std::size_t n, Interrupt& interrupt) {
  constexpr int kIterations = 200;
  constexpr double kTiny = 1e-15;
  // Row-major n x n matrices; the columns of A are the vectors being
  // orthogonalised. R below the diagonal stays +0.0 throughout.
  Buffer at = zeroed_checked(n, n);
  Buffer qt = zeroed_checked(n, n);
  Buffer rt = zeroed_checked(n, n);
  Buffer proj = Buffer::zeroed(n);
  Buffer finite = Buffer::zeroed(n);
  double* A = at.data();
  double* Q = qt.data();
  double* R = rt.data();
  double* r = proj.data();
  for (std::size_t j = 0; j + 1 < n; ++j) A[(j + 1) * n + j] = 1.0;
  for (std::size_t i = 0; i < n; ++i) A[i * n + n - 1] = (-c[n - i]) / c[0];

  for (int it = 0; it < kIterations; ++it) {
    for (std::size_t l = 0; l < n; ++l) {
      double ss = -0.0;
      for (std::size_t i = 0; i < n; ++i) ss = ss + A[i * n + l] * A[i * n + l];
      const double norm = std::sqrt(ss);
      R[l * n + l] = norm;
      if (norm > kTiny) {
        for (std::size_t i = 0; i < n; ++i) Q[i * n + l] = A[i * n + l] / norm;
      } else {
        for (std::size_t i = 0; i < n; ++i) Q[i * n + l] = 0.0;
      }
      if (l + 1 == n) break;
      const std::size_t j0 = l + 1;
      {
        const double q = Q[l];
        const double* a = A;
        for (std::size_t j = j0; j < n; ++j) r[j] = q * a[j];
      }
      for (std::size_t i = 1; i < n; ++i) {
        const double q = Q[i * n + l];
        const double* a = A + i * n;
        for (std::size_t j = j0; j < n; ++j) r[j] = r[j] + q * a[j];
      }
      for (std::size_t j = j0; j < n; ++j) R[l * n + j] = r[j];
      for (std::size_t i = 0; i < n; ++i) {
        const double q = Q[i * n + l];
        double* a = A + i * n;
        for (std::size_t j = j0; j < n; ++j) a[j] = a[j] - r[j] * q;
      }
      interrupt.step(3 * n * (n - l));
    }
    // A[i][j] = +0.0 + sum over m of R[i][m] Q[m][j]. R[i][m] is +0.0 for
    // m < i; such leading terms leave the +0.0 start unchanged when row m of
    // Q is finite, so they are skipped only then.
    for (std::size_t m = 0; m < n; ++m) {
      bool ok = true;
      for (std::size_t j = 0; j < n; ++j) ok = ok && std::isfinite(Q[m * n + j]);
      finite[m] = ok ? 1.0 : 0.0;
    }
    for (std::size_t i = 0; i < n; ++i) {
      double* a = A + i * n;
      for (std::size_t j = 0; j < n; ++j) a[j] = 0.0;
      for (std::size_t m = 0; m < n; ++m) {
        if (m < i && finite[m] != 0.0) continue;
        const double rim = R[i * n + m];
        const double* q = Q + m * n;
        for (std::size_t j = 0; j < n; ++j) a[j] = a[j] + rim * q[j];
      }
      interrupt.step(n * n);
    }
  }
  Buffer out = Buffer::uninit(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = A[i * n + i];
  return out;
}

Buffer roots_body(const double* c, std::size_t len, Interrupt& interrupt) {
  if (len <= 1) return Buffer();
  if (len == 2) {
    Buffer r = Buffer::uninit(1);
    r[0] = (-c[1]) / c[0];
    return r;
  }
  if (len == 3) {
    const double a = c[0], b = c[1], cc = c[2];
    const double disc = b * b + (a * (-4.0)) * cc;
    const double div = a + a;
    Buffer r = Buffer::uninit(2);
    if (disc >= 0.0) {
      const double sq = std::sqrt(disc);
      r[0] = (sq - b) / div;
      r[1] = (-b - sq) / div;
    } else {
      r[0] = (-b) / div;
      r[1] = std::sqrt(-disc) / div;
    }
    return r;
  }
  return companion_qr_roots(c, len - 1, interrupt);
}

// ---------------------------------------------------------------------------
// Least-squares fit

// acc[q] = acc[q] + s_t * row_t[q] (row_t[q] * s_t when not ScaleFirst) for
// t < cnt, q < kLanes, where row_t starts at rows + t * stride and
// s_t = scale[t * sstride]: kLanes running sums held in registers, each added
// to in t order.
template <bool ScaleFirst>
inline void accumulate_lanes(double* acc_out, const double* rows, std::size_t stride, const double* scale,
                             std::size_t sstride, std::size_t cnt) {
  double acc[kLanes];
  for (std::size_t q = 0; q < kLanes; ++q) acc[q] = acc_out[q];
  for (std::size_t t = 0; t < cnt; ++t) {
    const double s = scale[t * sstride];
    const double* row = rows + t * stride;
    if constexpr (ScaleFirst) {
      for (std::size_t q = 0; q < kLanes; ++q) acc[q] = acc[q] + s * row[q];
    } else {
      for (std::size_t q = 0; q < kLanes; ++q) acc[q] = acc[q] + row[q] * s;
    }
  }
  for (std::size_t q = 0; q < kLanes; ++q) acc_out[q] = acc[q];
}

Buffer polyfit_body(const double* x, std::size_t nx, const double* y, std::size_t ny, std::uint32_t deg,
                    Interrupt& interrupt) {
  constexpr double kTiny = 1e-15;
  const std::size_t P = static_cast<std::size_t>(deg) + 1;
  // Rows of V and of G are padded to whole groups of lanes; the padding of V
  // stays zero and the padded sums are never read.
  const std::size_t Pp = (P + kLanes - 1) / kLanes * kLanes;
  const std::size_t rows = std::clamp<std::size_t>(32768 / Pp, 1, kBlock);
  const int levels = ladder_levels(deg);
  // Everything the fit needs, allocated before any work.
  Buffer G = zeroed_checked(P, Pp);
  Buffer M = zeroed_checked(P, P + 1);
  Buffer h = Buffer::zeroed(Pp);
  Buffer a = Buffer::zeroed(P);
  Buffer vb = zeroed_checked(rows, Pp);
  Buffer lad = zeroed_checked(static_cast<std::size_t>(levels), kBlock);
  Buffer pw = Buffer::zeroed(kBlock);

  // Normal equations, one block of Vandermonde rows at a time:
  // G[k][l] = +0.0 + sum_i V[i][k] V[i][l], h[k] = +0.0 + sum_i V[i][k] y_i,
  // i ascending.
  const std::size_t nh = std::min(nx, ny);
  double* g = G.data();
  double* hv = h.data();
  const double* v = vb.data();
  for (std::size_t start = 0; start < nx; start += rows) {
    const std::size_t cnt = std::min(rows, nx - start);
    build_ladder(x + start, cnt, levels, lad.data());
    for (std::size_t j = 0; j < P; ++j) {
      replay_power(static_cast<std::int32_t>(deg - j), lad.data(), cnt, pw.data());
      for (std::size_t t = 0; t < cnt; ++t) vb[t * Pp + j] = pw[t];
    }
    for (std::size_t k = 0; k < P; ++k)
      for (std::size_t l0 = 0; l0 < P; l0 += kLanes)
        accumulate_lanes<true>(g + k * Pp + l0, v + l0, Pp, v + k, Pp, cnt);
    if (start < nh) {
      const std::size_t ch = std::min(cnt, nh - start);
      for (std::size_t l0 = 0; l0 < P; l0 += kLanes)
        accumulate_lanes<false>(hv + l0, v + l0, Pp, y + start, 1, ch);
    }
    interrupt.step(cnt * P * (Pp + static_cast<std::size_t>(levels) + 1));
  }

  // Elimination with partial pivoting on [G | h], rows above and below.
  const std::size_t W = P + 1;
  double* m = M.data();
  for (std::size_t i = 0; i < P; ++i) {
    std::memcpy(m + i * W, g + i * Pp, P * sizeof(double));
    m[i * W + P] = hv[i];
  }
  for (std::size_t col = 0; col < P; ++col) {
    std::size_t best = col;
    for (std::size_t r = col + 1; r < P; ++r)
      if (std::fabs(m[r * W + col]) > std::fabs(m[best * W + col])) best = r;
    if (best != col) std::swap_ranges(m + best * W, m + best * W + W, m + col * W);
    const double* pr = m + col * W;
    const double piv = pr[col];
    if (std::fabs(piv) < kTiny) continue;
    for (std::size_t r = 0; r < P; ++r) {
      if (r == col) continue;
      double* rr = m + r * W;
      if (rr[col] != 0.0) {
        const double f = rr[col] / piv;
        for (std::size_t j = col; j < W; ++j) rr[j] = rr[j] - f * pr[j];
      }
    }
    interrupt.step(P * (W - col));
  }
  for (std::size_t i = P; i-- > 0;) {
    const double* rr = m + i * W;
    double s = rr[P];
    for (std::size_t j = i + 1; j < P; ++j) s = s - rr[j] * a[j];
    a[i] = std::fabs(rr[i]) > kTiny ? s / rr[i] : 0.0;
  }
  return a;
}

}  // namespace

// ---------------------------------------------------------------------------
// Bodies

NdArray polyval(const NdArray& coef, const NdArray& x, Interrupt& interrupt) {
  Buffer ch, xh;
  const double* c = strided::row_major_read(coef, ch);
  const double* xv = strided::row_major_read(x, xh);
  NdArray out = NdArray::uninit(Shape(x.shape));
  double* y = out.first();
  // Blocks of about 2^20 terms, of whole vectors (every lane is evaluated as
  // on its own, so the blocks change no bit).
  const std::size_t n = coef.size(), count = x.size();
  const std::size_t block = std::max<std::size_t>(64, Interrupt::kEvery / (n + 1) / 64 * 64);
  for (std::size_t b = 0; b < count; b += block) {
    const std::size_t e = std::min(count, b + block);
    polyval_body(c, n, xv + b, e - b, y + b);
    interrupt.step((e - b) * (n + 1));
  }
  return out;
}

NdArray polyder(const NdArray& coef, std::uint64_t m, Interrupt& interrupt) {
  Buffer c = strided::row_major_copy(coef);
  const std::size_t n = c.size();
  if (m == 0) return NdArray::vector(std::move(c));
  if (n == 0) return empty_vector();
  if (m >= n) {
    // n - 1 passes leave one coefficient; every further pass gives [0.0]
    return NdArray::vector(Buffer::zeroed(1));
  }
  std::size_t len = n;
  for (std::uint64_t pass = 0; pass < m; ++pass) {
    for (std::size_t j = 0; j + 1 < len; ++j) c[j] = c[j] * static_cast<double>(len - 1 - j);
    --len;
    interrupt.step(len);
  }
  c.truncate(len);
  return NdArray::vector(std::move(c));
}

NdArray polyint(const NdArray& coef, std::uint64_t m, double k, Interrupt& interrupt) {
  if (m == 0) return NdArray::vector(strided::row_major_copy(coef));
  const std::size_t n = coef.size();
  Buffer r = zeroed_checked(alloc_add(n, m), 1);
  if (n) strided::row_major_copy(coef.first(), coef.shape, coef.strides, r.data());
  double* d = r.data();
  std::size_t len = n;
  for (std::uint64_t pass = 0; pass < m; ++pass) {
    for (std::size_t j = 0; j < len; ++j) d[j] = d[j] / static_cast<double>(len - j);
    d[len++] = k;
    interrupt.step(len);
  }
  return NdArray::vector(std::move(r));
}

namespace {

NdArray add_or_sub(const NdArray& A, const NdArray& B, bool sub) {
  Buffer ah, bh;
  const double* av = strided::row_major_read(A, ah);
  const double* bv = strided::row_major_read(B, bh);
  const std::size_t na = A.size(), nb = B.size();
  const std::size_t L = std::max(na, nb);
  Buffer r = Buffer::zeroed(L);
  double* ra = r.data() + (L - na);
  for (std::size_t i = 0; i < na; ++i) ra[i] = av[i] + ra[i];
  double* rb = r.data() + (L - nb);
  // a's coefficient (or zero) is the first operand: of two NaNs a's passes on, as in `add`
  if (sub) {
    for (std::size_t i = 0; i < nb; ++i) rb[i] = rb[i] - bv[i];
  } else {
    for (std::size_t i = 0; i < nb; ++i) rb[i] = acc_add<cpu::Level::baseline>(rb[i], bv[i]);
  }
  return NdArray::vector(std::move(r));
}

}  // namespace

NdArray polyadd(const NdArray& a, const NdArray& b) { return add_or_sub(a, b, false); }

NdArray polysub(const NdArray& a, const NdArray& b) { return add_or_sub(a, b, true); }

NdArray polymul(const NdArray& A, const NdArray& B, Interrupt& interrupt) {
  const std::size_t na = A.size(), nb = B.size();
  if (na + nb == 0) return empty_vector();
  Buffer ah, bh;
  const double* av = strided::row_major_read(A, ah);
  const double* bv = strided::row_major_read(B, bh);
  Buffer r = Buffer::zeroed(na + nb - 1);
  double* rv = r.data();
  Meter meter(interrupt);
  // r[i + j] = r[i + j] + a[i] * b[j], the accumulator and then a[i] first (of
  // two NaNs, the earlier operand's passes on), two lanes at a time
  constexpr cpu::Level L = cpu::Level::baseline;
  for (std::size_t i = 0; i < na; ++i) {
    const double ai = av[i];
    const v2d va = {ai, ai};
    double* ri = rv + i;
    std::size_t j = 0;
    for (; j + 2 <= nb; j += 2) vstore(ri + j, acc_add<L>(vload<v2d>(ri + j), acc_mul<L>(va, vload<v2d>(bv + j))));
    if (j < nb) ri[j] = acc_add<L>(ri[j], acc_mul<L>(ai, bv[j]));
    meter.step(nb + 1);
  }
  return NdArray::vector(std::move(r));
}

NdArray polyroots(const NdArray& coef, Interrupt& interrupt) {
  Buffer ch;
  const double* c = strided::row_major_read(coef, ch);
  return NdArray::vector(roots_body(c, coef.size(), interrupt));
}

NdArray polyfit(const NdArray& x, const NdArray& y, std::uint32_t deg, Interrupt& interrupt) {
  Buffer xh, yh;
  const double* xv = strided::row_major_read(x, xh);
  const double* yv = strided::row_major_read(y, yh);
  return NdArray::vector(polyfit_body(xv, x.size(), yv, y.size(), deg, interrupt));
}

}  // namespace trevask::linalg
