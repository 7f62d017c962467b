// The value behind a `Generator` object: an optional 64-bit seed, fixed at
// construction. Every method builds its own generator (from the seed, or from
// one draw of the thread's OS-keyed generator), draws what it needs and drops
// it; the sized draws of the nine continuous methods are parallel fills
// instead, on which the seed has no effect. An empty size gives one draw as a
// 0-d array. Parameter checks raise ValueError before anything is drawn. The
// sequential draws, samples and permutations report their work to
// `interrupt` (core/interrupt.hpp).
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "core/interrupt.hpp"
#include "core/ndarray.hpp"

namespace trevask::random {

// The range [lo, hi) of `Generator.integers`: [low, high), or [0, low)
// without high; `endpoint` adds one to the upper end (wrapping). Checked when
// the arguments are read, before the size: ValueError "high must be > low".
struct IntegerBounds {
  std::int64_t lo, hi;
};
IntegerBounds integer_bounds(std::int64_t low, std::optional<std::int64_t> high, bool endpoint);

struct Generator {
  bool has_seed;
  std::uint64_t seed;

  // Continuous draws; the sized roads of the first nine are parallel fills
  // (run with the interpreter lock released, see `fills_elements`).
  NdArray random(Shape size, Interrupt& interrupt) const;
  NdArray standard_normal(Shape size, Interrupt& interrupt) const;
  NdArray uniform(double low, double high, Shape size, Interrupt& interrupt) const;
  NdArray normal(double loc, double scale, Shape size, Interrupt& interrupt) const;
  NdArray beta(double a, double b, Shape size, Interrupt& interrupt) const;
  NdArray gamma(double shape, double scale, Shape size, Interrupt& interrupt) const;
  NdArray exponential(double scale, Shape size, Interrupt& interrupt) const;
  NdArray cauchy(double loc, double scale, Shape size, Interrupt& interrupt) const;
  NdArray weibull(double a, double scale, Shape size, Interrupt& interrupt) const;
  // Sequential: every value from the call's generator in row-major order.
  NdArray laplace(double loc, double scale, Shape size, Interrupt& interrupt) const;
  NdArray logistic(double loc, double scale, Shape size, Interrupt& interrupt) const;

  // Integers of a range, binomial and Poisson counts: sequential.
  NdArray integers(IntegerBounds range, Shape size, Interrupt& interrupt) const;
  NdArray binomial(std::uint64_t n, double p, Shape size, Interrupt& interrupt) const;
  NdArray poisson(double lam, Shape size, Interrupt& interrupt) const;

  // `count` items of the row-major population (one without a count), with or
  // without replacement; a 1-D result.
  NdArray choice(std::span<const double> population, std::optional<std::uint64_t> count, bool replace,
                 Interrupt& interrupt) const;
  // Shuffles the elements of a 1-D array in place; an interrupted shuffle
  // leaves them as they were.
  void shuffle(NdArray& a, Interrupt& interrupt) const;
  // 0, 1, ..., n - 1 shuffled; the row-major elements of `a` shuffled, in
  // a's shape.
  NdArray permutation(std::uint64_t n, Interrupt& interrupt) const;
  NdArray permutation(const NdArray& a, Interrupt& interrupt) const;
};

}  // namespace trevask::random
