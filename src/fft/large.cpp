#include "fft/large.hpp"

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>

#include "core/assertions.hpp"
#include "core/buffer.hpp"
#include "core/pool.hpp"
#include "fft/plans.hpp"

namespace trevask::fft::large {

namespace {

constexpr std::size_t B = kBatch;

// Tags of the planners' tables.
constexpr unsigned kStepTable = 1;  // the four-step twiddle factors of a length
constexpr unsigned kHalfTable = 2;  // e^(-+2 pi i k / L), k <= L / 4, of an even real length L

// The separations of real data (a few operations a value, streaming from
// memory) split like other cheap element-wise work.
constexpr pool::Split kSeparateSplit = pool::kCheapSplit;

// The passes read the input (column pass) and write the output (row pass) in
// runs of B values a row apart, a stride the processor does not follow by
// itself: they ask for the run this many rows on before they reach it.
constexpr std::size_t kAhead = 64;

struct Steps {
  std::size_t n1 = 0, n2 = 0;
};

std::size_t floor_sqrt(std::size_t n) {
  auto r = static_cast<std::size_t>(std::sqrt(static_cast<double>(n)));
  while (r * r > n) --r;
  while ((r + 1) * (r + 1) <= n) ++r;
  return r;
}

Steps steps_of(std::size_t n) {
  if (n < kSplitLength || n > kMostStep * kMostStep) return {};
  for (std::size_t d = floor_sqrt(n); d >= kLeastStep; --d) {
    if (n % d == 0) {
      if (n / d > kMostStep) return {};
      return {d, n / d};
    }
  }
  return {};
}

// cos and sin of 2 pi e / n (e <= n < 2^40): with 4e = q n + r, |r| <= n / 2,
// the angle is q quarter turns and (pi / 2)(r / n), whose sine and cosine the
// quarter turns only swap and negate. The reduced angle is within 1.5 units
// of rounding of its value, at most pi / 4, so each result is within about
// 2 units in the last place.
void unit_root(std::size_t e, std::size_t n, double* c, double* s) {
  const std::uint64_t t = 4 * static_cast<std::uint64_t>(e);
  const std::uint64_t q = (2 * t + n) / (2 * static_cast<std::uint64_t>(n));
  const auto r = static_cast<std::int64_t>(t) - static_cast<std::int64_t>(q * n);
  const double phi = static_cast<double>(r) / static_cast<double>(n) * (std::numbers::pi / 2);
  const double cp = std::cos(phi), sp = std::sin(phi);
  switch (q & 3) {
    case 0: *c = cp, *s = sp; break;
    case 1: *c = -sp, *s = cp; break;
    case 2: *c = -cp, *s = -sp; break;
    default: *c = sp, *s = -cp; break;
  }
}

// w^e as a pair, w = e^(-2 pi i / n) forward, e^(+2 pi i / n) inverse.
void root_pair(std::size_t e, std::size_t n, bool forward, double* out) {
  double c, s;
  unit_root(e, n, &c, &s);
  out[0] = c;
  out[1] = forward ? -s : s;
}

std::size_t blocks(std::size_t count) { return (count + B - 1) / B; }

// The four-step twiddle factors of length n, laid out as a column pass
// produces its values: column j2, row k1 at j2 * batch_stride(n1) + k1;
// columns past n2 (up to a whole block) get 1.
void fill_steps(double* out, std::size_t n, bool forward, Interrupt& interrupt) {
  const Steps st = steps_of(n);
  const std::size_t n1 = st.n1, n2 = st.n2, ld = batch_stride(n1);
  auto body = [&](std::size_t c0, std::size_t c1) {
    Meter meter(interrupt);
    for (std::size_t j2 = c0 * B; j2 < c1 * B; ++j2) {
      meter.step(n1);
      double* col = out + 2 * j2 * ld;
      for (std::size_t k1 = 0; k1 < n1; ++k1) {
        if (j2 < n2) {
          root_pair(j2 * k1, n, forward, col + 2 * k1);
        } else {
          col[2 * k1] = 1.0;
          col[2 * k1 + 1] = 0.0;
        }
      }
    }
  };
  pool::parallel_for(blocks(n2), pool::whole_units(pool::kTransformBlockGrain), body);
}

// w^k for k <= h / 2 of the real length L = 2h (w of length L).
void fill_half(double* out, std::size_t L, bool forward, Interrupt& interrupt) {
  const std::size_t count = L / 4 + 1;
  auto body = [&](std::size_t k0, std::size_t k1) {
    Meter meter(interrupt);
    in_blocks(k1 - k0, meter, [&](std::size_t b, std::size_t e) {
      for (std::size_t k = k0 + b; k < k0 + e; ++k) root_pair(k, L, forward, out + 2 * k);
    });
  };
  pool::parallel_for(count, pool::kLibmGrain, body);
}

struct Plan {
  std::size_t n1, n2;
  std::size_t row_blocks, column_blocks;
  fftw_plan columns, rows;  // batch plans of lengths n1 and n2
  Table twiddles;
};

Plan plan_of(std::size_t n, bool forward, Interrupt& interrupt) {
  const Steps st = steps_of(n);
  TV_ASSERT(st.n1 != 0);
  Plan p{st.n1, st.n2, blocks(st.n1), blocks(st.n2), nullptr, nullptr, nullptr};
  p.columns = batch_plan(p.n1, forward);
  p.rows = batch_plan(p.n2, forward);  // the planner drops least recently used plans first: not `columns`
  p.twiddles =
      table_for(n, kStepTable, forward, 2 * p.column_blocks * B * batch_stride(p.n1), fill_steps, interrupt);
  return p;
}

// Pass one: transforms of length n1 over blocks of B columns, twiddle factors
// applied, written to `mid` in blocks of B rows: row block g holds value
// (k1 = g * B + kk, j2) at g * n2 * B + j2 * B + kk, the rows past n1 zero.
void column_pass(const Plan& p, Source in, double* mid, Interrupt& interrupt) {
  const std::size_t n1 = p.n1, n2 = p.n2;
  const double* tw_all = p.twiddles->data();
  const std::size_t step = in.real ? 1 : 2;  // doubles a value
  auto body = [&](std::size_t c0, std::size_t c1) {
    Meter meter(interrupt);
    const std::size_t ld = batch_stride(n1);
    WorkBuffer lin(2 * ld * B), lout(2 * ld * B);
    double* li = lin.data();
    double* lo = lout.data();
    for (std::size_t c = c0; c < c1; ++c) {
      const std::size_t j0 = c * B;
      const std::size_t w = n2 - j0 < B ? n2 - j0 : B;
      // columns j0 .. j0 + w side by side
      for (std::size_t j1 = 0; j1 < n1; ++j1) {
        if (j1 + kAhead < n1) {
          const char* next = reinterpret_cast<const char*>(in.data + step * ((j1 + kAhead) * n2 + j0));
          for (std::size_t at = 0; at < step * sizeof(double) * w; at += 64) __builtin_prefetch(next + at);
        }
        const double* src = in.data + step * (j1 * n2 + j0);
        double* d = li + 2 * j1 * B;
        if (in.real) {
          for (std::size_t b = 0; b < w; ++b) {
            d[2 * b] = src[b];
            d[2 * b + 1] = 0.0;
          }
        } else {
          for (std::size_t b = 0; b < 2 * w; ++b) d[b] = src[b];
        }
        for (std::size_t b = w; b < B; ++b) d[2 * b] = d[2 * b + 1] = 0.0;
      }
      fftw_execute_dft(p.columns, reinterpret_cast<fftw_complex*>(li), reinterpret_cast<fftw_complex*>(lo));
      const double* tw = tw_all + 2 * j0 * ld;
      for (std::size_t g = 0; g < p.row_blocks; ++g) {
        double* tile = mid + 2 * (g * n2 * B + j0 * B);
        const std::size_t rows = n1 - g * B < B ? n1 - g * B : B;
        for (std::size_t b = 0; b < w; ++b) {
          const double* v = lo + 2 * (b * ld + g * B);
          const double* t = tw + 2 * (b * ld + g * B);
          double* d = tile + 2 * b * B;
          for (std::size_t kk = 0; kk < rows; ++kk) {
            const double vr = v[2 * kk], vi = v[2 * kk + 1], tr = t[2 * kk], ti = t[2 * kk + 1];
            d[2 * kk] = vr * tr - vi * ti;
            d[2 * kk + 1] = vr * ti + vi * tr;
          }
          for (std::size_t kk = rows; kk < B; ++kk) d[2 * kk] = d[2 * kk + 1] = 0.0;
        }
      }
      meter.step(n1 * B * std::bit_width(n1));  // a transform's operations, and more
    }
  };
  pool::parallel_for(p.column_blocks, pool::whole_units(pool::kTransformBlockGrain), body);
}

// Pass two: transforms of length n2 over the row blocks of `mid` (destroyed),
// value (k1, k2) written to the sink at k1 + n1 * k2.
void row_pass(const Plan& p, double* mid, Sink out, Interrupt& interrupt) {
  const std::size_t n1 = p.n1, n2 = p.n2;
  auto body = [&](std::size_t g0, std::size_t g1) {
    Meter meter(interrupt);
    const std::size_t ld = batch_stride(n2);
    WorkBuffer lin, lout(2 * ld * B);
    double* lo = lout.data();
    for (std::size_t g = g0; g < g1; ++g) {
      double* src = mid + 2 * g * n2 * B;
      if (!aligned(src)) {  // plans run on buffers aligned as the ones they were made on
        if (!lin.data()) lin = WorkBuffer(2 * n2 * B);
        std::memcpy(lin.data(), src, 2 * n2 * B * sizeof(double));
        src = lin.data();
      }
      fftw_execute_dft(p.rows, reinterpret_cast<fftw_complex*>(src), reinterpret_cast<fftw_complex*>(lo));
      const std::size_t r0 = g * B;
      const std::size_t rows = n1 - r0 < B ? n1 - r0 : B;
      const double s = out.scale;
      const std::size_t unit = out.real_parts ? 1 : 2;  // doubles a value
      for (std::size_t k2 = 0; k2 < n2; ++k2) {
        const std::size_t at = r0 + n1 * k2;
        if (at >= out.limit) break;
        if (at + kAhead * n1 < out.limit) {
          char* next = reinterpret_cast<char*>(out.data + unit * (at + kAhead * n1));
          for (std::size_t o = 0; o < unit * sizeof(double) * rows; o += 64) __builtin_prefetch(next + o, 1);
        }
        const std::size_t count = out.limit - at < rows ? out.limit - at : rows;
        const double* v = lo + 2 * k2;
        if (out.real_parts) {
          double* d = out.data + at;
          for (std::size_t kk = 0; kk < count; ++kk) d[kk] = v[2 * kk * ld] * s;
        } else {
          double* d = out.data + 2 * at;
          for (std::size_t kk = 0; kk < count; ++kk) {
            d[2 * kk] = v[2 * kk * ld] * s;
            d[2 * kk + 1] = v[2 * kk * ld + 1] * s;
          }
        }
      }
      meter.step(n2 * B * std::bit_width(n2));
    }
  };
  pool::parallel_for(p.row_blocks, pool::whole_units(pool::kTransformBlockGrain), body);
}

}  // namespace

bool splits(std::size_t n) { return steps_of(n).n1 != 0; }

void complex_transform(std::size_t n, bool forward, Source in, Sink out, Interrupt& interrupt) {
  const Plan p = plan_of(n, forward, interrupt);
  Buffer hold = Buffer::uninit(2 * p.row_blocks * B * p.n2);
  double* mid = hold.data();
  column_pass(p, in, mid, interrupt);
  row_pass(p, mid, out, interrupt);
}

void real_forward(std::size_t L, const double* x, double* out, bool full, Interrupt& interrupt) {
  TV_ASSERT(L % 2 == 0);
  const std::size_t h = L / 2;
  // Z = the transform of z[j] = x[2j] + i x[2j + 1], in out[0 .. h)
  complex_transform(h, true, Source{x, false}, Sink{out, h, 1.0, false}, interrupt);
  const Table table = table_for(L, kHalfTable, true, 2 * (h / 2 + 1), fill_half, interrupt);
  const double* w = table->data();
  // With E and O the spectra of the even and the odd values,
  // E[k] = (Z[k] + conj Z[h - k]) / 2, O[k] = (Z[k] - conj Z[h - k]) / 2i,
  // X[k] = E[k] + w^k O[k] and X[h - k] = conj(E[k] - w^k O[k]): each k <= h/2
  // reads and writes the places k and h - k alone.
  auto body = [&](std::size_t k0, std::size_t k1) {
    for (std::size_t k = k0; k < k1; ++k) {
      if (k == 0) {
        const double zr = out[0], zi = out[1];
        out[0] = zr + zi;
        out[1] = 0.0;
        out[2 * h] = zr - zi;
        out[2 * h + 1] = 0.0;
        continue;
      }
      const std::size_t m = h - k;
      const double zkr = out[2 * k], zki = out[2 * k + 1], zmr = out[2 * m], zmi = out[2 * m + 1];
      const double er = (zkr + zmr) * 0.5, ei = (zki - zmi) * 0.5;
      const double orr = (zki + zmi) * 0.5, oi = (zmr - zkr) * 0.5;
      const double wr = w[2 * k], wi = w[2 * k + 1];
      const double tr = wr * orr - wi * oi, ti = wr * oi + wi * orr;
      const double xr = er + tr, xi = ei + ti, yr = er - tr, yi = ti - ei;
      out[2 * k] = xr;
      out[2 * k + 1] = xi;
      if (m != k) {
        out[2 * m] = yr;
        out[2 * m + 1] = yi;
      }
      if (full) {  // X[L - k] = conj X[k]
        out[2 * (L - k)] = xr;
        out[2 * (L - k) + 1] = -xi;
        if (m != k) {
          out[2 * (L - m)] = yr;
          out[2 * (L - m) + 1] = -yi;
        }
      }
    }
  };
  pool::parallel_for(h / 2 + 1, kSeparateSplit, body);
}

void real_inverse(std::size_t L, const double* X, std::size_t m, double* y, double scale, Interrupt& interrupt) {
  TV_ASSERT(L % 2 == 0 && m >= 1);
  const std::size_t h = L / 2;
  const Table table = table_for(L, kHalfTable, false, 2 * (h / 2 + 1), fill_half, interrupt);
  const double* w = table->data();
  Buffer zb = Buffer::uninit(2 * h);
  double* Z = zb.data();
  // y[2j] + i y[2j + 1] is the inverse of length h of Z[k] = E[k] + i O[k],
  // E[k] = F[k] + conj F[h - k], O[k] = (F[k] - conj F[h - k]) w^k; then
  // E[h - k] = conj E[k], O[h - k] = conj O[k].
  auto body = [&](std::size_t k0, std::size_t k1) {
    for (std::size_t k = k0; k < k1; ++k) {
      if (k == 0) {
        const double f0 = X[0], fh = h < m ? X[2 * h] : 0.0;
        Z[0] = f0 + fh;
        Z[1] = f0 - fh;
        continue;
      }
      const std::size_t j = h - k;
      const double fkr = k < m ? X[2 * k] : 0.0, fki = k < m ? X[2 * k + 1] : 0.0;
      const double fjr = j < m ? X[2 * j] : 0.0, fji = j < m ? X[2 * j + 1] : 0.0;
      const double er = fkr + fjr, ei = fki - fji;
      const double dr = fkr - fjr, di = fki + fji;
      const double wr = w[2 * k], wi = w[2 * k + 1];
      const double orr = dr * wr - di * wi, oi = dr * wi + di * wr;
      Z[2 * k] = er - oi;
      Z[2 * k + 1] = ei + orr;
      if (j != k) {
        Z[2 * j] = er + oi;
        Z[2 * j + 1] = orr - ei;
      }
    }
  };
  pool::parallel_for(h / 2 + 1, kSeparateSplit, body);
  complex_transform(h, false, Source{Z, false}, Sink{y, h, scale, false}, interrupt);
}

}  // namespace trevask::fft::large
