// The Generator's methods. Every call builds its own generator (from the seed,
// or from one draw of the thread's OS-keyed generator), draws what it needs
// and drops it; the sized draws of the nine continuous methods use the
// parallel fills instead.
#include "random/generator.hpp"

#include <numeric>
#include <vector>

#include "core/strided.hpp"
#include "random/common.hpp"

namespace trevask::random {

namespace {

// The call's own generator.
ChaCha12 call_generator(const Generator& gen) { return ChaCha12::from_u64(gen.has_seed ? gen.seed : os_draw_u64()); }

// Scalar road: one draw of `draw` from the call's generator. Sized road: the
// parallel fill (the instance's seed plays no part).
template <class Draw>
NdArray continuous(const Generator& gen, Shape size, const Draw& draw, Interrupt& interrupt) {
  // The generator is rebuilt from gen.seed on each call and nothing is stored (the method is
  // const), so every unsized call of a seeded Generator returns the same value.
  if (size.empty()) {
    ChaCha12 g = call_generator(gen);
    return NdArray::scalar(draw(g));
  }
  // The chunk seeds come from os_draw_seeds, not from gen.seed, so two sized calls with one seed
  // give different arrays.
  return sized_fill(std::move(size), draw, interrupt);
}

// Sequential road: scalar or sized, every value from one call generator in
// row-major order. A size without elements gives an empty array.
template <class Draw>
NdArray sequential(const Generator& gen, Shape size, const Draw& draw, Interrupt& interrupt) {
  if (size.empty()) {
    ChaCha12 g = call_generator(gen);
    return NdArray::scalar(draw(g));
  }
  NdArray out = NdArray::uninit(std::move(size));
  // The generator is built only when there are elements, so a size with a zero dimension makes no
  // OS draw even when unseeded.
  if (!out.buf.empty()) {
    ChaCha12 g = call_generator(gen);
    double* o = out.buf.data();
    Meter meter(interrupt);
    // in_blocks splits the loop and reports each block to the meter; the values still come from
    // one generator in order, so a seed's result does not depend on the block size.
    in_blocks(out.buf.size(), meter, [&](std::size_t b, std::size_t e) {
      for (std::size_t i = b; i < e; ++i) o[i] = draw(g);
    });
  }
  return out;
}

struct LaplaceDraw {
  double loc, scale;
  double operator()(ChaCha12& g) const noexcept {
    const double u = unit_float_52(g.draw_u64());
    // Inverse of the Laplace distribution function, u in [0, 1 - 2^-52]: u = 0.25 gives log 0.5,
    // so loc - 0.693 * scale; u = 0 gives log 0, -inf.
    if (u < 0.5) return loc + scale * std::log(u + u);
    // Here 1 - u is at least 2^-52, so the logarithm is finite; u = 0.75 gives loc + 0.693 *
    // scale, mirroring u = 0.25.
    return loc - scale * std::log((1.0 - u) + (1.0 - u));
  }
};

struct LogisticDraw {
  double loc, scale;
  double operator()(ChaCha12& g) const noexcept {
    const double u = unit_float_52(g.draw_u64());
    // Log-odds of u: u = 0.5 gives loc exactly; u = 0 gives log 0, -inf; the largest u gives a
    // finite value since 1 - u >= 2^-52.
    return loc + scale * std::log(u / (1.0 - u));
  }
};

struct BinomialDraw {
  BinomialDist d;
  double operator()(ChaCha12& g) const noexcept { return d.sample(g); }
};

struct PoissonDraw {
  double lam, limit;  // limit = exp(-lam)
  PoissonPtrs ptrs;
  double operator()(ChaCha12& g) const noexcept {
    // Below 12 the multiplication method uses the precomputed exp(-lam); from 12 on, ptrs is
    // sampled, so the ptrs of a small lam is built but never used.
    return lam < 12.0 ? poisson_multiplication(g, limit) : ptrs.sample(g);
  }
};

// A 1-D result of `count` elements (overflow and memory checked).
NdArray vector_of(std::uint64_t count) { return NdArray::uninit(Shape{count}); }

}  // namespace

// ---------------------------------------------------------------------------
// Continuous draws

NdArray Generator::random(Shape size, Interrupt& interrupt) const {
  // UniformDraw{0, 1} makes both roads compute 0 + 1 * u.
  return continuous(*this, std::move(size), UniformDraw{0.0, 1.0}, interrupt);
}

NdArray Generator::standard_normal(Shape size, Interrupt& interrupt) const {
  return continuous(*this, std::move(size), NormalDraw{0.0, 1.0}, interrupt);
}

NdArray Generator::uniform(double low, double high, Shape size, Interrupt& interrupt) const {
  // uniform_scale is evaluated before continuous, so the range is checked for unsized calls as
  // well.
  return continuous(*this, std::move(size), UniformDraw{low, uniform_scale(low, high)}, interrupt);
}

NdArray Generator::normal(double loc, double scale, Shape size, Interrupt& interrupt) const {
  if (!std::isfinite(scale)) value_error("variation parameter is non-finite in (log)normal distribution");
  return continuous(*this, std::move(size), NormalDraw{loc, scale}, interrupt);
}

NdArray Generator::beta(double a, double b, Shape size, Interrupt& interrupt) const {
  if (!(a > 0.0)) value_error("alpha is not positive in beta distribution");
  if (!(b > 0.0)) value_error("beta is not positive in beta distribution");
  return continuous(*this, std::move(size), BetaDraw{BetaDist(a, b)}, interrupt);
}

NdArray Generator::gamma(double shape, double scale, Shape size, Interrupt& interrupt) const {
  if (!(shape > 0.0)) value_error("shape is not positive in gamma distribution");
  if (!(scale > 0.0)) value_error("scale is not positive in gamma distribution");
  return continuous(*this, std::move(size), GammaDraw{GammaDist(shape, scale)}, interrupt);
}

NdArray Generator::exponential(double scale, Shape size, Interrupt& interrupt) const {
  const double lambda = 1.0 / scale;
  if (std::isnan(lambda) || std::signbit(lambda))
    value_error("lambda is negative (including -0.0) or NaN in exponential distribution");
  return continuous(*this, std::move(size), ExponentialDraw{1.0 / lambda}, interrupt);
}

NdArray Generator::cauchy(double loc, double scale, Shape size, Interrupt& interrupt) const {
  // The comparison rejects zero, negative and NaN scales; loc is not checked. CauchyDraw takes
  // tan(pi * u) with u in [0, 1 - 2^-53], so u = 0 gives loc.
  if (!(scale > 0.0)) value_error("scale is not positive in Cauchy distribution");
  return continuous(*this, std::move(size), CauchyDraw{loc, scale}, interrupt);
}

NdArray Generator::weibull(double a, double scale, Shape size, Interrupt& interrupt) const {
  // `a` multiplies and `scale` is the shape (exponent 1 / scale).
  if (!(a > 0.0)) value_error("scale is not positive in Weibull distribution");
  if (!(scale > 0.0)) value_error("shape is not positive in Weibull distribution");
  // Example: a = 2, scale = 0.5 gives WeibullDraw{2, 2}, draws of 2 * (-log u)^2 with u in (0, 1];
  // u = 1 gives 0.
  return continuous(*this, std::move(size), WeibullDraw{1.0 / scale, a}, interrupt);
}

NdArray Generator::laplace(double loc, double scale, Shape size, Interrupt& interrupt) const {
  return sequential(*this, std::move(size), LaplaceDraw{loc, scale}, interrupt);
}

NdArray Generator::logistic(double loc, double scale, Shape size, Interrupt& interrupt) const {
  return sequential(*this, std::move(size), LogisticDraw{loc, scale}, interrupt);
}

// ---------------------------------------------------------------------------
// Integers and counts

IntegerBounds integer_bounds(std::int64_t low, std::optional<std::int64_t> high, bool endpoint) {
  // With one bound the range is [0, low): a call with 5 alone gives lo 0, hi 5.
  const std::int64_t lo = high ? low : 0;
  std::int64_t hi = high ? *high : low;
  // The + 1 is done unsigned, so hi = INT64_MAX wraps to INT64_MIN and the check below raises
  // ValueError; hi = 9 gives [lo, 10).
  if (endpoint) hi = static_cast<std::int64_t>(static_cast<std::uint64_t>(hi) + 1);
  if (!(lo < hi)) value_error("high must be > low");
  return {lo, hi};
}

NdArray Generator::integers(IntegerBounds range, Shape size, Interrupt& interrupt) const {
  // Example for [0, 6): range 6, threshold (2^64 - 6) mod 6 = 4, so a draw is redrawn only when
  // the low half of x * 6 is below 4; the value is the high half, 0 to 5.
  return sequential(*this, std::move(size), IntRange(range.lo, range.hi), interrupt);
}

NdArray Generator::binomial(std::uint64_t n, double p, Shape size, Interrupt& interrupt) const {
  // !(p >= 0.0) rejects NaN and negatives; p of exactly 0 or 1 is accepted.
  if (!(p >= 0.0)) value_error("p < 0 or is NaN in binomial distribution");
  if (p > 1.0) value_error("p > 1 in binomial distribution");
  return sequential(*this, std::move(size), BinomialDraw{BinomialDist(n, p)}, interrupt);
}

NdArray Generator::poisson(double lam, Shape size, Interrupt& interrupt) const {
  if (!std::isfinite(lam)) value_error("lambda is infinite or nan in Poisson distribution");
  if (!(lam > 0.0)) value_error("lambda is not positive in Poisson distribution");
  if (lam > 1.844e19)
    value_error("lambda is too large in Poisson distribution; the largest accepted lambda is 1.844e19");
  // exp(-lam) is computed once per call, not per draw; PoissonPtrs gets at least 12.
  return sequential(*this, std::move(size), PoissonDraw{lam, std::exp(-lam), PoissonPtrs(lam < 12.0 ? 12.0 : lam)},
                    interrupt);
}

// ---------------------------------------------------------------------------
// Samples and permutations

NdArray Generator::choice(std::span<const double> pop, std::optional<std::uint64_t> count, bool replace,
                          Interrupt& interrupt) const {
  // Without a count the result is still a 1-D array of one element, not a 0-d array.
  const std::uint64_t k = count ? *count : 1;
  const std::uint64_t n = pop.size();
  if (n == 0) value_error("a must be non-empty");
  // With replacement k may exceed n; k = 0 gives an empty array, yet the generator is still built
  // at the next step.
  if (!replace && k > n) value_error("Cannot take a larger sample than population when 'replace=false'");
  NdArray out = vector_of(k);
  double* o = out.first();
  ChaCha12 g = call_generator(*this);
  Meter meter(interrupt);
  if (replace) {
    in_blocks(k, meter, [&](std::size_t b, std::size_t e) {
      for (std::uint64_t i = b; i < e; ++i) o[i] = pop[uniform_index(g, n)];
    });
  } else {
    // Without replacement all n indices are shuffled and the first k kept, so for a fixed seed and
    // n a smaller k gives a prefix of a larger k's sample; memory and time grow with n, not k.
    std::vector<std::uint64_t> idx(n);
    std::iota(idx.begin(), idx.end(), std::uint64_t(0));
    shuffle_in_place(g, n, [&](std::uint64_t i, std::uint64_t j) { std::swap(idx[i], idx[j]); }, meter);
    for (std::uint64_t i = 0; i < k; ++i) o[i] = pop[idx[i]];
  }
  return out;
}

// Shuffles of at least this many elements check for signals, and keep a copy
// of the elements to put back when interrupted.
constexpr std::size_t kKeptShuffle = std::size_t(1) << 20;

void Generator::shuffle(NdArray& v, Interrupt& interrupt) const {
  TV_ASSERT(v.ndim() == 1);
  double* p = v.first();
  const std::ptrdiff_t st = v.strides[0];
  const std::size_t n = v.shape[0];
  ChaCha12 g = call_generator(*this);
  auto exchange = [&](std::uint64_t i, std::uint64_t j) {
    std::swap(p[static_cast<std::ptrdiff_t>(i) * st], p[static_cast<std::ptrdiff_t>(j) * st]);
  };
  // Small shuffles ignore signals: the meter is tied to Interrupt::never(), so nothing can throw
  // mid-shuffle and no copy is needed.
  if (n < kKeptShuffle) {
    Meter unchecked(Interrupt::never());
    shuffle_in_place(g, n, exchange, unchecked);
    return;
  }
  // The copy is taken before any swap, so a throw from the meter mid-shuffle can restore the
  // original order; the 1-D row-major copy holds element i at kept[i].
  const Buffer kept = strided::row_major_copy(v);
  Meter meter(interrupt);
  try {
    shuffle_in_place(g, n, exchange, meter);
  } catch (...) {
    // Writes through the same stride st (possibly negative) as the swaps, then rethrows the
    // interruption.
    for (std::size_t i = 0; i < n; ++i) p[static_cast<std::ptrdiff_t>(i) * st] = kept[i];
    throw;
  }
}

NdArray Generator::permutation(std::uint64_t n, Interrupt& interrupt) const {
  NdArray out = vector_of(n);
  double* o = out.first();
  for (std::uint64_t k = 0; k < n; ++k) o[k] = static_cast<double>(k);
  ChaCha12 g = call_generator(*this);
  Meter meter(interrupt);
  // The values equal their starting indices, so for a seeded generator this gives the same index
  // order that permutation(a) uses for an array of n elements.
  shuffle_in_place(g, n, [&](std::uint64_t i, std::uint64_t j) { std::swap(o[i], o[j]); }, meter);
  return out;
}

NdArray Generator::permutation(const NdArray& a, Interrupt& interrupt) const {
  Buffer keep;
  const double* elems = strided::row_major_read(a, keep);
  const std::uint64_t m = a.size();
  // The flat indices are shuffled, then gathered, so all elements are permuted across the whole
  // array rather than along its first axis; the result keeps a's shape.
  std::vector<std::uint64_t> idx(m);
  std::iota(idx.begin(), idx.end(), std::uint64_t(0));
  NdArray out = NdArray::uninit(Shape(a.shape));
  ChaCha12 g = call_generator(*this);
  Meter meter(interrupt);
  shuffle_in_place(g, m, [&](std::uint64_t i, std::uint64_t j) { std::swap(idx[i], idx[j]); }, meter);
  double* o = out.first();
  // The gather reports to the same meter as the shuffle, so a long copy can be interrupted too.
  in_blocks(m, meter, [&](std::size_t b, std::size_t e) {
    for (std::uint64_t k = b; k < e; ++k) o[k] = elems[idx[k]];
  });
  return out;
}

}  // namespace trevask::random
