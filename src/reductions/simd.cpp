#include "reductions/simd.hpp"

#include <array>
#include <cstring>
#include <limits>

#include <type_traits>

#include "core/cpu.hpp"
#include "core/ordered.hpp"

// The 32-byte vector helpers below are always inlined and never cross a
// call boundary, so the baseline build's ABI note about passing them does
// not apply.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace trevask::reductions::simd {
namespace {

#define TV_INLINE TV_VECTOR_INLINE

using cpu::Level;

// Every sum here has its accumulator, or its left (earlier) half, as the
// first operand (acc_add, core/ordered.hpp), and every product its
// accumulator: of two NaNs, that one passes on, in every build and in vector
// bodies and remainders alike.

// The vector of a level's loops along a row (this file's builds: the
// baseline and AVX2).
template <Level L>
using RowVec = std::conditional_t<L == Level::baseline, v2d, v4d>;

struct Plain {
  template <class V>
  TV_INLINE V operator()(const V& x) const {
    return x;
  }
};

struct SqDev {
  double m;
  template <class V>
  TV_INLINE V operator()(const V& x) const {
    V d;
    if constexpr (std::is_same_v<V, double>)
      d = x - m;
    else
      d = x - vsplat<V>(m);
    return d * d;
  }
};

// The sum of p[0..n) in sum16's order, the sixteen accumulators in vectors of
// the level's width (accumulator l in lane l mod W of vector l div W).
template <Level L, class Tr>
TV_INLINE double sum16_impl(const double* p, std::size_t n, Tr tr) {
  using V = RowVec<L>;
  constexpr std::size_t W = kLanes<V>, NA = 16 / W, NT = 4 / W;
  V a[NA];
  for (std::size_t v = 0; v < NA; ++v) a[v] = V{};
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16)
    for (std::size_t v = 0; v < NA; ++v) a[v] = acc_add<L>(a[v], tr(vload<V>(p + i + v * W)));
  // t_l = (a_l + a_{4+l}) + (a_{8+l} + a_{12+l}), NT vectors of them (no
  // block: the fold of sixteen +0.0, which is +0.0)
  double r = 0.0;
  if (i > 0) {
    double t[4];
    for (std::size_t q = 0; q < NT; ++q) {
      const V tq = acc_add<L>(acc_add<L>(a[q], a[q + NT]), acc_add<L>(a[q + 2 * NT], a[q + 3 * NT]));
      for (std::size_t l = 0; l < W; ++l) t[q * W + l] = tq[l];
    }
    r = acc_add<L>(acc_add<L>(t[0], t[1]), acc_add<L>(t[2], t[3]));
  }
  for (; i < n; ++i) r = acc_add<L>(r, tr(p[i]));
  return r;
}

// Built once (no vector loop): the baseline's instructions.
template <class Tr>
double sum16_strided_impl(const double* p, std::size_t n, std::ptrdiff_t st, Tr tr) {
  constexpr Level L = Level::baseline;
  double a[16] = {};
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const double* q = p + static_cast<std::ptrdiff_t>(i) * st;
    for (std::size_t j = 0; j < 16; ++j) a[j] = acc_add<L>(a[j], tr(q[static_cast<std::ptrdiff_t>(j) * st]));
  }
  double t[4];
  for (std::size_t l = 0; l < 4; ++l)
    t[l] = acc_add<L>(acc_add<L>(a[l], a[4 + l]), acc_add<L>(a[8 + l], a[12 + l]));
  double r = acc_add<L>(acc_add<L>(t[0], t[1]), acc_add<L>(t[2], t[3]));
  for (; i < n; ++i) r = acc_add<L>(r, tr(p[static_cast<std::ptrdiff_t>(i) * st]));
  return r;
}

// f.template at<V>(j) over j = 0 .. m - 1 in pieces of a row: vectors of the
// level's width (two at a time), a v2d where four lanes no longer fit, then
// single elements (V = double). Every piece performs the same operations on
// each of its elements.
template <Level L, class F>
TV_INLINE void for_row(std::size_t m, F& f) {
  using V = RowVec<L>;
  constexpr std::size_t W = kLanes<V>;
  std::size_t j = 0;
  for (; j + 2 * W <= m; j += 2 * W) {
    f.template at<V>(j);
    f.template at<V>(j + W);
  }
  for (; j + W <= m; j += W) f.template at<V>(j);
  if constexpr (W > 2) {
    if (j + 2 <= m) {
      f.template at<v2d>(j);
      j += 2;
    }
  }
  for (; j < m; ++j) f.template at<double>(j);
}

// a + b, or a * b (Mul), a the first operand.
template <Level L, bool Mul, class T>
TV_INLINE T op(T a, T b) {
  if constexpr (Mul)
    return acc_mul<L>(a, b);
  else
    return acc_add<L>(a, b);
}

// out[j] = a[j] + b[j] (Mul: a[j] * b[j]) for j < m, a[j] the first operand;
// out may be a.
template <Level L, bool Mul>
struct RowOp {
  double* out;
  const double* a;
  const double* b;
  template <class V>
  TV_INLINE void at(std::size_t j) {
    vstore(out + j, op<L, Mul>(vload<V>(a + j), vload<V>(b + j)));
  }
};

template <Level L, bool Mul>
TV_INLINE void row_op(double* out, const double* a, const double* b, std::size_t m) {
  RowOp<L, Mul> f{out, a, b};
  for_row<L>(m, f);
}

// sum16's order for m lanes at once. Accumulator l of lane j (the sum of
// rows l, l + 16, l + 32, ... of the `full` rows in whole groups of sixteen)
// is kept at unit stride across lanes, so every step is a vector update of a
// row of m accumulators; the rows past `full` are added to the folded result
// in order. With one row per accumulator the fold reads the rows directly;
// else three ways to fill the accumulators, all giving the same bits:
//  - flat: the rows adjacent and m <= 128: sixteen rows are 16 * m
//    consecutive elements, already in accumulator order;
//  - bands: accumulators l0 .. l0 + g - 1 (g * m <= kLaneBand) filled
//    together from g neighbouring rows of every group, so the band being
//    updated stays in the first-level cache; then the fold;
//  - one accumulator at a time, in the fold's order, each combined with the
//    finished ones while its last row is added: at most five rows of m live,
//    and no pass of its own for the fold. Taken for wide rows (no band fits)
//    and for short lanes, where a separate fold would cost a pass per row.
constexpr std::size_t kLaneBand = 2048;

// Element j of a row of lanes: r[j], or r[j * t] when the lanes are not
// adjacent (Unit false).
template <bool Unit>
TV_INLINE double lane(const double* r, std::ptrdiff_t t, std::size_t j) {
  if constexpr (Unit)
    return r[j];
  else
    return r[static_cast<std::ptrdiff_t>(j) * t];
}

// a[j] += row[j], or a[j] = 0.0 + row[j] for the first row of an
// accumulator (the sixteen accumulators start from +0.0).
template <Level L, bool Unit>
TV_INLINE void add_row(double* __restrict a, const double* __restrict r, std::ptrdiff_t t, std::size_t m, bool first) {
  if (first)
    for (std::size_t j = 0; j < m; ++j) a[j] = 0.0 + lane<Unit>(r, t, j);
  else if constexpr (Unit)
    row_op<L, false>(a, a, r, m);
  else
    for (std::size_t j = 0; j < m; ++j) a[j] = acc_add<L>(a[j], lane<Unit>(r, t, j));
}

// The last row r of an accumulator added to the sum a of its other rows,
// then combined with finished rows of the fold:
// dst[j] = h[j] + (c[0][j] + (c[1][j] + ... + (a[j] + r[j]))), h being dst
// itself when InPlace, else `head`.
template <Level L, std::size_t D, class V>
TV_INLINE V finish_one(const double* head, const double* const* c, const double* a, const V& r, std::size_t j) {
  V v = acc_add<L>(vload<V>(a + j), r);
  for (std::size_t i = D; i-- > 0;) v = acc_add<L>(vload<V>(c[i] + j), v);
  return acc_add<L>(vload<V>(head + j), v);
}

template <Level L, std::size_t D>
struct Finish {
  double* dst;
  const double* head;
  const double* const* c;
  const double* a;
  const double* r;
  template <class V>
  TV_INLINE void at(std::size_t j) {
    vstore(dst + j, finish_one<L, D>(head, c, a, vload<V>(r + j), j));
  }
};

template <Level L, bool Unit, bool InPlace, std::size_t D>
TV_INLINE void finish(double* __restrict dst, const double* head, const double* const* c, const double* a,
                      const double* r, std::ptrdiff_t t, std::size_t m) {
  const double* h = InPlace ? dst : head;
  if constexpr (Unit) {
    Finish<L, D> f{dst, h, c, a, r};
    for_row<L>(m, f);
  } else {
    for (std::size_t j = 0; j < m; ++j) dst[j] = finish_one<L, D>(h, c, a, lane<Unit>(r, t, j), j);
  }
}

// out = (t0 + t1) + (t2 + t3), t_l = (a_l + a_{4+l}) + (a_{8+l} + a_{12+l}),
// one accumulator at a time in eight steps: accumulator `whole` summed into
// row `into`, then accumulator `part` summed into s2 but for its last row,
// which `finish` adds while folding s2 into row `dst` with the rows `chain`.
// Needs two rows or more per accumulator (full >= 32); acc holds five rows
// of m: r0, r1, r2, s1, s2.
template <Level L, bool Unit>
TV_INLINE void lanes_fused(const double* p, std::size_t full, std::ptrdiff_t sk, std::ptrdiff_t t, std::size_t m,
                           double* acc, double* out) {
  struct Step {
    unsigned char whole, into, part, dst, n, chain[3];
  };
  enum : unsigned char { R0, R1, R2, S1, S2 };
  static constexpr Step steps[8] = {
      {0, R0, 4, R0, 0, {}},             // a0 + a4
      {8, S1, 12, R0, 1, {S1}},          // t0
      {1, R1, 5, R1, 0, {}},             // a1 + a5
      {9, S1, 13, R0, 2, {R1, S1}},      // t0 + t1
      {2, R1, 6, R1, 0, {}},             // a2 + a6
      {10, S1, 14, R1, 1, {S1}},         // t2
      {3, R2, 7, R2, 0, {}},             // a3 + a7
      {11, S1, 15, R0, 3, {R1, R2, S1}},   // (t0 + t1) + (t2 + t3), into out
  };
  const std::size_t groups = full / 16;
  double* const row[5] = {acc, acc + m, acc + 2 * m, acc + 3 * m, acc + 4 * m};
  for (const Step& st : steps) {
    for (std::size_t pass = 0; pass < 2; ++pass) {
      const std::size_t l = pass ? st.part : st.whole;
      double* a = pass ? row[S2] : row[st.into];
      const std::size_t count = pass ? groups - 1 : groups;
      for (std::size_t i = 0; i < count; ++i)
        add_row<L, Unit>(a, p + static_cast<std::ptrdiff_t>(16 * i + l) * sk, t, m, i == 0);
    }
    const double* r = p + static_cast<std::ptrdiff_t>(full - 16 + st.part) * sk;
    const double* c[3] = {row[st.chain[0]], row[st.chain[1]], row[st.chain[2]]};
    switch (st.n) {
      case 0: finish<L, Unit, true, 0>(row[st.dst], nullptr, c, row[S2], r, t, m); break;
      case 1: finish<L, Unit, true, 1>(row[st.dst], nullptr, c, row[S2], r, t, m); break;
      case 2: finish<L, Unit, true, 2>(row[st.dst], nullptr, c, row[S2], r, t, m); break;
      default: finish<L, Unit, false, 3>(out, row[R0], c, row[S2], r, t, m); break;
    }
  }
}

// The fold of sixteen accumulator rows a_l (a_l[j] at a + l * step + j for
// j < m, lane j) into out: out[j] = (t0 + t1) + (t2 + t3).
template <Level L, class V>
TV_INLINE V fold_rows_at(const double* a, std::size_t step, std::size_t j) {
  V t[4];
  for (std::size_t l = 0; l < 4; ++l) {
    const double* q = a + l * step + j;
    t[l] = acc_add<L>(acc_add<L>(vload<V>(q), vload<V>(q + 4 * step)),
                      acc_add<L>(vload<V>(q + 8 * step), vload<V>(q + 12 * step)));
  }
  return acc_add<L>(acc_add<L>(t[0], t[1]), acc_add<L>(t[2], t[3]));
}

template <Level L>
struct FoldRows {
  const double* a;
  std::size_t step;
  double* out;
  template <class V>
  TV_INLINE void at(std::size_t j) {
    vstore(out + j, fold_rows_at<L, V>(a, step, j));
  }
};

template <Level L>
TV_INLINE void fold_rows(const double* a, std::size_t step, std::size_t m, double* __restrict out) {
  FoldRows<L> f{a, step, out};
  for_row<L>(m, f);
}

// The way is chosen by rows and the strip's width (its band, gw), never by m:
// the lanes of a strip summed in parts take the way of the whole strip. The
// flat way, which needs the strip's rows to lie one after another, is taken
// for whole strips only: such a strip is a whole row of at most 128 lanes,
// which the pool never cuts (reductions::sum_cuts).
template <Level L, bool Unit>
TV_INLINE void lanes_sum16_rows(const double* p, std::size_t rows, std::ptrdiff_t sk, std::ptrdiff_t t,
                                std::size_t m, std::size_t width, double* __restrict acc, double* __restrict out) {
  const std::size_t full = rows & ~std::size_t(15);
  std::size_t gw = 16;
  while (gw > 1 && gw * width > kLaneBand) gw /= 2;
  if (full == 0) {
    for (std::size_t j = 0; j < m; ++j) out[j] = 0.0;  // the fold of sixteen +0.0
  } else if (full == 16) {
    // one row per accumulator: the fold straight from the rows, each row
    // first added to +0.0
    for (std::size_t j = 0; j < m; ++j) {
      double a[16];
      for (std::size_t l = 0; l < 16; ++l) a[l] = 0.0 + lane<Unit>(p + static_cast<std::ptrdiff_t>(l) * sk, t, j);
      out[j] = fold_rows_at<L, double>(a, 1, 0);
    }
  } else if (gw < 16 && (gw == 1 || full < 256)) {
    lanes_fused<L, Unit>(p, full, sk, t, m, acc, out);
  } else {
    if (Unit && gw == 16 && m == width && sk == static_cast<std::ptrdiff_t>(m)) {  // flat
      const std::size_t w = 16 * m;
      for (std::size_t i = 0; i < w; ++i) acc[i] = 0.0 + p[i];
      for (std::size_t k = 16; k < full; k += 16) row_op<L, false>(acc, acc, p + k * m, w);
    } else {  // bands: of g rows for these lanes (the order within each lane is the same for any g)
      std::size_t g = 16;
      while (g > 1 && g * m > kLaneBand) g /= 2;
      for (std::size_t l0 = 0; l0 < 16; l0 += g)
        for (std::size_t k = 0; k < full; k += 16)
          for (std::size_t l = l0; l < l0 + g; ++l)
            add_row<L, Unit>(acc + l * m, p + static_cast<std::ptrdiff_t>(k + l) * sk, t, m, k == 0);
    }
    fold_rows<L>(acc, m, m, out);
  }
  for (std::size_t k = full; k < rows; ++k)
    add_row<L, Unit>(out, p + static_cast<std::ptrdiff_t>(k) * sk, t, m, false);
}

template <Level L>
TV_INLINE void lanes_sum16_impl(const double* p, std::size_t rows, std::ptrdiff_t sk, std::ptrdiff_t t,
                                std::size_t m, std::size_t width, double* acc, double* out) {
  if (t == 1)
    lanes_sum16_rows<L, true>(p, rows, sk, t, m, width, acc, out);
  else
    lanes_sum16_rows<L, false>(p, rows, sk, t, m, width, acc, out);
}

template <bool Hi>
TV_INLINE v4d pick(const v4d& m, const v4d& x) {
  if constexpr (Hi)
    return x > m ? x : m;
  else
    return x < m ? x : m;
}

template <bool Hi>
TV_INLINE double pick(double m, double x) {
  if constexpr (Hi)
    return x > m ? x : m;
  else
    return x < m ? x : m;
}

template <bool Hi>
TV_INLINE double fold_impl(const double* p, std::size_t n, double m) {
  std::size_t i = 0;
  if (n >= 16) {
    v4d a0 = vsplat<v4d>(m), a1 = a0, a2 = a0, a3 = a0;
    for (; i + 16 <= n; i += 16) {
      a0 = pick<Hi>(a0, vload<v4d>(p + i));
      a1 = pick<Hi>(a1, vload<v4d>(p + i + 4));
      a2 = pick<Hi>(a2, vload<v4d>(p + i + 8));
      a3 = pick<Hi>(a3, vload<v4d>(p + i + 12));
    }
    const v4d a = pick<Hi>(pick<Hi>(a0, a1), pick<Hi>(a2, a3));
    m = pick<Hi>(pick<Hi>(a[0], a[1]), pick<Hi>(a[2], a[3]));
  }
  for (; i < n; ++i) m = pick<Hi>(m, p[i]);
  return m;
}

TV_INLINE double max_nan_check_impl(const double* p, std::size_t n, bool* nan) {
  constexpr double lo = -std::numeric_limits<double>::infinity();
  double m = lo;
  bool any = false;
  std::size_t i = 0;
  if (n >= 16) {
    v4d a0 = vsplat<v4d>(lo), a1 = a0, a2 = a0, a3 = a0;
    v4l bad = {};
    for (; i + 16 <= n; i += 16) {
      const v4d x0 = vload<v4d>(p + i), x1 = vload<v4d>(p + i + 4), x2 = vload<v4d>(p + i + 8), x3 = vload<v4d>(p + i + 12);
      bad |= (x0 != x0) | (x1 != x1) | (x2 != x2) | (x3 != x3);
      a0 = pick<true>(a0, x0);
      a1 = pick<true>(a1, x1);
      a2 = pick<true>(a2, x2);
      a3 = pick<true>(a3, x3);
    }
    const v4d a = pick<true>(pick<true>(a0, a1), pick<true>(a2, a3));
    m = pick<true>(pick<true>(a[0], a[1]), pick<true>(a[2], a[3]));
    any = (bad[0] | bad[1] | bad[2] | bad[3]) != 0;
  }
  for (; i < n; ++i) {
    any |= p[i] != p[i];
    m = pick<true>(m, p[i]);
  }
  *nan = any;
  return m;
}

TV_INLINE void row2_impl(int op, double* __restrict w, const double* __restrict r, std::size_t m) {
  switch (op) {
    case 1:
      for (std::size_t j = 0; j < m; ++j) w[j] = r[j] > w[j] ? r[j] : w[j];
      break;
    default:
      for (std::size_t j = 0; j < m; ++j) w[j] = r[j] < w[j] ? r[j] : w[j];
      break;
  }
}

// w[j] = w[j] + (r[j] - mean[j])^2, the accumulator w[j] first.
template <Level L>
struct SqDevRow {
  double* w;
  const double* r;
  const double* mean;
  template <class V>
  TV_INLINE void at(std::size_t j) {
    const V d = vload<V>(r + j) - vload<V>(mean + j);
    vstore(w + j, acc_add<L>(vload<V>(w + j), d * d));
  }
};

template <Level L>
TV_INLINE void sqdev_row_impl(double* w, const double* r, const double* mean, std::size_t m) {
  SqDevRow<L> f{w, r, mean};
  for_row<L>(m, f);
}

}  // namespace

// Each kernel: a baseline build, an AVX2 build (also run at the AVX-512
// level), and the dispatcher; `call` names the level L.
#define TV_KERNEL(ret, name, params, call)                                           \
  namespace {                                                                        \
  template <Level L>                                                                 \
  TV_INLINE ret name##_at params {                                                   \
    return call;                                                                     \
  }                                                                                  \
  ret name##_base params { return name##_at<Level::baseline> ARGS_##name; }          \
  TV_TARGET_AVX2 ret name##_avx2 params { return name##_at<Level::avx2> ARGS_##name; } \
  }                                                                                  \
  ret name params { return cpu::pick(name##_base, name##_avx2, name##_avx2) ARGS_##name; }

#define ARGS_sum16 (p, n)
TV_KERNEL(double, sum16, (const double* p, std::size_t n), sum16_impl<L>(p, n, Plain{}))
#define ARGS_sqdev16 (p, n, m)
TV_KERNEL(double, sqdev16, (const double* p, std::size_t n, double m), sum16_impl<L>(p, n, SqDev{m}))
#define ARGS_lanes_sum16 (p, rows, sk, t, m, width, acc, out)
TV_KERNEL(void, lanes_sum16,
          (const double* p, std::size_t rows, std::ptrdiff_t sk, std::ptrdiff_t t, std::size_t m, std::size_t width,
           double* acc, double* out),
          lanes_sum16_impl<L>(p, rows, sk, t, m, width, acc, out))
#define ARGS_fold_max (p, n, m)
TV_KERNEL(double, fold_max, (const double* p, std::size_t n, double m), fold_impl<true>(p, n, m))
#define ARGS_fold_min (p, n, m)
TV_KERNEL(double, fold_min, (const double* p, std::size_t n, double m), fold_impl<false>(p, n, m))
#define ARGS_max_nan_check (p, n, nan)
TV_KERNEL(double, max_nan_check, (const double* p, std::size_t n, bool* nan), max_nan_check_impl(p, n, nan))

#define ARGS_row_mul (w, r, m)
TV_KERNEL(void, row_mul, (double* w, const double* r, std::size_t m), (row_op<L, true>(w, w, r, m)))
#define ARGS_row_max (w, r, m)
TV_KERNEL(void, row_max, (double* w, const double* r, std::size_t m), row2_impl(1, w, r, m))
#define ARGS_row_min (w, r, m)
TV_KERNEL(void, row_min, (double* w, const double* r, std::size_t m), row2_impl(2, w, r, m))
#define ARGS_row_sqdev (w, r, mean, m)
TV_KERNEL(void, row_sqdev, (double* w, const double* r, const double* mean, std::size_t m),
          sqdev_row_impl<L>(w, r, mean, m))
#define ARGS_row_add3 (out, prev, r, m)
TV_KERNEL(void, row_add3, (double* out, const double* prev, const double* r, std::size_t m),
          (row_op<L, false>(out, prev, r, m)))
#define ARGS_row_mul3 (out, prev, r, m)
TV_KERNEL(void, row_mul3, (double* out, const double* prev, const double* r, std::size_t m),
          (row_op<L, true>(out, prev, r, m)))

// a + b with the left half a first: of two NaNs, a's comes out. Out of
// line: every join runs this one instruction.
[[gnu::noinline]] double add_halves(double a, double b) { return acc_add<Level::baseline>(a, b); }

double sum16_strided(const double* p, std::size_t n, std::ptrdiff_t st) { return sum16_strided_impl(p, n, st, Plain{}); }
double sqdev16_strided(const double* p, std::size_t n, std::ptrdiff_t st, double m) {
  return sum16_strided_impl(p, n, st, SqDev{m});
}

}  // namespace trevask::reductions::simd
