// The transforms of fft/transforms.hpp. Real input goes through the library's
// real-to-complex transform and the upper half of a full spectrum follows by
// conjugate symmetry, except where the complex plan is the faster one.
// Lengths that fft/large.hpp splits take its transforms instead, on the pool.
#include "fft/transforms.hpp"

#include <cstring>

#include "core/pool.hpp"
#include "core/strided.hpp"
#include "fft/large.hpp"
#include "fft/plans.hpp"

namespace trevask::fft {

namespace {

fftw_complex* as_complex(double* p) { return reinterpret_cast<fftw_complex*>(p); }

// The layout of a's elements, walked in row-major order.
strided::Layout<1> row_major_layout(const NdArray& a) {
  const std::ptrdiff_t* strides[1] = {a.strides.data()};
  const double* firsts[1] = {a.first()};
  return strided::plan<1>(a.shape, strides, firsts);
}

// The first `count` elements of a in row-major order (count <= a.size()).
void pack_prefix(const NdArray& a, double* out, std::size_t count) {
  if (a.is_row_major()) {
    if (count) std::memcpy(out, a.first(), count * sizeof(double));
    return;
  }
  if (count == a.size()) {
    strided::row_major_copy(a.first(), a.shape, a.strides, out);
    return;
  }
  const strided::Layout<1> p = row_major_layout(a);
  const std::ptrdiff_t step = p.step(0);
  strided::walk(p, 0, count, [&](std::size_t pos, const double* const* src, std::size_t cnt) {
    for (std::size_t j = 0; j < cnt; ++j) out[pos + j] = src[0][static_cast<std::ptrdiff_t>(j) * step];
  });
}

// The first `count` row-major elements of a as a readable run: a's own memory
// when it is row-major and aligned for the plans, else a packed copy in `hold`.
const double* input_run(const NdArray& a, std::size_t count, WorkBuffer& hold) {
  if (a.is_row_major() && aligned(a.first())) return a.first();
  hold = WorkBuffer(count);
  pack_prefix(a, hold.data(), count);
  return hold.data();
}

// Where a transform writes a result: the result's own buffer when aligned for
// the plans, else a scratch copied over afterwards.
class Output {
 public:
  Output(double* dst, std::size_t n) : dst_(dst), n_(n) {
    if (!aligned(dst)) scratch_ = WorkBuffer(n);
  }
  double* data() const noexcept { return scratch_.data() ? scratch_.data() : dst_; }
  void finish() {
    if (scratch_.data()) std::memcpy(dst_, scratch_.data(), n_ * sizeof(double));
  }

 private:
  double* dst_;
  std::size_t n_;
  WorkBuffer scratch_;
};

NdArray empty_pairs() { return NdArray::uninit(Shape{0, 2}); }

// Odd lengths whose largest prime factor is above this take the complex
// transform of x + 0i rather than the library's real-to-complex one. The
// times of the two follow that factor, much the same whatever the smaller
// factors (library calls, full spectrum, complex route over real route, the
// fastest of 15 interleaved runs, lengths p, 3p, 5p, ... 243p): 101 to 139:
// 1.15 to 1.6, 151, 163: 1.02 to 1.16 (but 127: 0.80, 149: 0.87); 173, 179,
// 199: 0.56 to 0.66, 181, 193, 211, 223, 251: 0.86 to 1.02, 263 to 397:
// mostly 0.5 to 0.9 (but 271: 1.0 to 1.19, 281: 0.9 to 1.33); 1009: 1.06.
// The half spectrum alone (real route without the mirror, complex route with
// a copy) gives the same ratios within 0.05.
constexpr std::size_t kComplexPlanPrime = 170;

// Whether the spectrum of L real values is computed by the complex transform:
// L odd with a prime factor above kComplexPlanPrime. Depends on L alone, and
// the full spectrum and the half take the same route, so the half is the
// first half of the full one, bit for bit.
bool takes_complex_plan(std::size_t L) {
  if (L % 2 == 0) return false;
  std::size_t rem = L;
  for (std::size_t p = 3; p * p <= rem && rem > kComplexPlanPrime; p += 2)
    while (rem % p == 0) rem /= p;
  return rem > kComplexPlanPrime;
}

// How real data of a large length L is transformed, and a real result of
// such a length made: an even length whose half fft/large.hpp splits as the
// complex values x[2j] + i x[2j + 1] of that half (large::real_forward,
// large::real_inverse), an odd length that it splits as a complex transform
// of length L; any other length with the library's plans on the calling
// thread.
enum class Route { Library, Halves, Complex };

Route large_route(std::size_t L) {
  if (L % 2 == 0) return large::splits(L / 2) ? Route::Halves : Route::Library;
  return large::splits(L) ? Route::Complex : Route::Library;
}

// x + 0i for the L elements of a, as pairs.
void pack_complex(const NdArray& a, double* out) {
  const double* src = a.first();
  if (a.is_row_major()) {
    const std::size_t L = a.size();
    for (std::size_t j = 0; j < L; ++j) {
      out[2 * j] = src[j];
      out[2 * j + 1] = 0.0;
    }
    return;
  }
  const strided::Layout<1> p = row_major_layout(a);
  const std::ptrdiff_t step = p.step(0);
  strided::walk(p, 0, p.n, [&](std::size_t pos, const double* const* run, std::size_t cnt) {
    double* o = out + 2 * pos;
    for (std::size_t j = 0; j < cnt; ++j) {
      o[2 * j] = run[0][static_cast<std::ptrdiff_t>(j) * step];
      o[2 * j + 1] = 0.0;
    }
  });
}

// The forward transform of the L real elements of a: all L values (full) or
// the first floor(L/2) + 1 (half), as pairs.
NdArray forward_real(const NdArray& a, bool full, Interrupt& interrupt) {
  const std::size_t L = a.size();
  if (L == 0) return empty_pairs();
  const std::size_t half = L / 2 + 1;
  NdArray res = NdArray::uninit(Shape{full ? L : half, 2});
  double* o = res.first();
  if (L == 1) {
    o[0] = a.first()[0];
    o[1] = 0.0;
    return res;
  }
  // The same route for the full spectrum and the half: the half is the first
  // half of the full one, bit for bit.
  if (const Route r = large_route(L); r != Route::Library) {
    Buffer keep;
    const double* x = strided::row_major_read(a, keep);
    if (r == Route::Halves)
      large::real_forward(L, x, o, full, interrupt);
    else
      large::complex_transform(L, true, large::Source{x, true}, large::Sink{o, full ? L : half, 1.0, false},
                               interrupt);
    return res;
  }
  if (takes_complex_plan(L)) {
    WorkBuffer w(2 * L);
    pack_complex(a, w.data());
    if (full) {
      Output out(o, 2 * L);
      fftw_plan p = plan_for(L, Kind::ComplexForward, w.data(), out.data());
      fftw_execute_dft(p, as_complex(w.data()), as_complex(out.data()));
      out.finish();
    } else {
      // The whole spectrum into scratch, its first `half` values kept.
      WorkBuffer spectrum(2 * L);
      fftw_plan p = plan_for(L, Kind::ComplexForward, w.data(), spectrum.data());
      fftw_execute_dft(p, as_complex(w.data()), as_complex(spectrum.data()));
      std::memcpy(o, spectrum.data(), 2 * half * sizeof(double));
    }
    return res;
  }
  WorkBuffer hold;
  double* in = const_cast<double*>(input_run(a, L, hold));
  {
    Output out(o, 2 * half);
    fftw_plan p = plan_for(L, Kind::RealToComplex, in, out.data());
    fftw_execute_dft_r2c(p, in, as_complex(out.data()));
    out.finish();
  }
  if (full) {
    // X[L - k] = conj(X[k]) for real input
    for (std::size_t k = half; k < L; ++k) {
      o[2 * k] = o[2 * (L - k)];
      o[2 * k + 1] = -o[2 * (L - k) + 1];
    }
  }
  return res;
}

// The inverse transform of the floor(L/2) complex values of a, scaled by 1/m.
NdArray inverse_complex(const NdArray& a, Interrupt& interrupt) {
  const std::size_t m = a.size() / 2;
  if (m == 0) return empty_pairs();
  NdArray res = NdArray::uninit(Shape{m, 2});
  double* o = res.first();
  if (large::splits(m)) {
    Buffer keep;
    const double* x = strided::row_major_read(a, keep);
    large::complex_transform(m, false, large::Source{x, false}, large::Sink{o, m, 1.0 / static_cast<double>(m), false},
                             interrupt);
    return res;
  }
  WorkBuffer hold;
  double* in = const_cast<double*>(input_run(a, 2 * m, hold));
  {
    Output out(o, 2 * m);
    fftw_plan p = plan_for(m, Kind::ComplexBackward, in, out.data());
    fftw_execute_dft(p, as_complex(in), as_complex(out.data()));
    out.finish();
  }
  const double s = 1.0 / static_cast<double>(m);
  for (std::size_t i = 0; i < 2 * m; ++i) o[i] = o[i] * s;
  return res;
}

// The real parts of the inverse transform of length N of the Hermitian
// extension of the floor(L/2) values of a, scaled by 1/N.
NdArray inverse_real_parts(const NdArray& a, bool has_n, std::uint64_t n, Interrupt& interrupt) {
  const std::size_t m = a.size() / 2;
  if (m == 0) return NdArray::vector(Buffer());
  const std::size_t N = has_n ? static_cast<std::size_t>(n) : 2 * (m - 1);
  if (N == 0) return NdArray::vector(Buffer());
  if (N > static_cast<std::size_t>(PTRDIFF_MAX) / 16) throw std::bad_alloc();
  NdArray res = NdArray::uninit(Shape{N});
  double* y = res.first();
  const double s = 1.0 / static_cast<double>(N);
  const Route r = N >= 2 * m - 2 ? large_route(N) : large::splits(N) ? Route::Complex : Route::Library;
  if (r == Route::Halves) {
    Buffer keep;
    large::real_inverse(N, strided::row_major_read(a, keep), m, y, s, interrupt);
    return res;
  }
  if (r == Route::Complex) {
    // F as a whole, its inverse's real parts
    Buffer keep;
    const double* x = strided::row_major_read(a, keep);
    Buffer f = Buffer::uninit(2 * N);
    double* F = f.data();
    pool::parallel_for(N, pool::kCheapSplit, [&](std::size_t k0, std::size_t k1) {
      for (std::size_t k = k0; k < k1; ++k) {
        if (k < m) {
          F[2 * k] = x[2 * k];
          F[2 * k + 1] = x[2 * k + 1];
        } else if (N - k < m) {
          F[2 * k] = x[2 * (N - k)];
          F[2 * k + 1] = -x[2 * (N - k) + 1];
        } else {
          F[2 * k] = F[2 * k + 1] = 0.0;
        }
      }
    });
    large::complex_transform(N, false, large::Source{F, false}, large::Sink{y, N, s, true}, interrupt);
    return res;
  }
  if (N >= 2 * m - 2) {
    // Every value of F past the given ones is a mirror of one of them or zero:
    // F is Hermitian apart from the imaginary parts of F[0] and F[N/2], which
    // only reach the discarded imaginary part of the output. The
    // complex-to-real transform of its first N/2 + 1 values gives the real
    // parts.
    const std::size_t h = N / 2 + 1;
    WorkBuffer w(2 * h);
    pack_prefix(a, w.data(), 2 * m);
    std::memset(w.data() + 2 * m, 0, 2 * (h - m) * sizeof(double));
    {
      Output out(y, N);
      fftw_plan p = plan_for(N, Kind::ComplexToReal, w.data(), out.data());
      fftw_execute_dft_c2r(p, as_complex(w.data()), out.data());
      out.finish();
    }
    for (std::size_t k = 0; k < N; ++k) y[k] = y[k] * s;
    return res;
  }
  // N < 2m - 2: the spectrum is cut short; F[k] = X[k] for k < m, else
  // conj(X[N - k]) (then N - k < m always holds).
  Buffer keep;
  const double* x = strided::row_major_read(a, keep);
  WorkBuffer f(2 * N), g(2 * N);
  double* F = f.data();
  for (std::size_t k = 0; k < N; ++k) {
    if (k < m) {
      F[2 * k] = x[2 * k];
      F[2 * k + 1] = x[2 * k + 1];
    } else {
      F[2 * k] = x[2 * (N - k)];
      F[2 * k + 1] = -x[2 * (N - k) + 1];
    }
  }
  fftw_plan p = plan_for(N, Kind::ComplexBackward, F, g.data());
  fftw_execute_dft(p, as_complex(F), as_complex(g.data()));
  const double* G = g.data();
  for (std::size_t k = 0; k < N; ++k) y[k] = G[2 * k] * s;
  return res;
}

}  // namespace

NdArray forward(const NdArray& a, Interrupt& interrupt) { return forward_real(a, true, interrupt); }

NdArray forward_half(const NdArray& a, Interrupt& interrupt) { return forward_real(a, false, interrupt); }

NdArray inverse(const NdArray& a, Interrupt& interrupt) { return inverse_complex(a, interrupt); }

NdArray inverse_real(const NdArray& a, std::optional<std::uint64_t> n, Interrupt& interrupt) {
  return inverse_real_parts(a, n.has_value(), n.value_or(0), interrupt);
}

}  // namespace trevask::fft
