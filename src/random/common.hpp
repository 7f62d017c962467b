// What the random bodies share: the per-element draws of the sized fills,
// bounded integers, the uniform range rule and the sized fill itself.
#pragma once

#include <cmath>
#include <cstdint>
#include <memory>

#include "core/errors.hpp"
#include "core/ndarray.hpp"
#include "core/pool.hpp"
#include "random/chacha.hpp"
#include "random/fill.hpp"
#include "random/samplers.hpp"
#include "random/state.hpp"

namespace trevask::random {

// Per-element draws of the fills (products first, then sums; never fused).
struct UniformDraw {
  double low, scale;
  double operator()(ChaCha12& g) const noexcept { return low + scale * unit_float_52(g.draw_u64()); }
  void fill(ChaCha12& g, double* out, std::size_t m) const noexcept {
    g.for_each_u64(m, [&](std::uint64_t x) { *out++ = low + scale * unit_float_52(x); });
  }
};
struct NormalDraw {
  double loc, scale;
  double operator()(ChaCha12& g) const noexcept { return loc + scale * standard_normal(g); }
  void fill(ChaCha12& g, double* out, std::size_t m) const noexcept {
    fill_standard_normal(g, out, m, [&](double z) { return loc + scale * z; });
  }
};
struct ExponentialDraw {
  double r;  // inverse rate
  double operator()(ChaCha12& g) const noexcept { return r * standard_exponential(g); }
  void fill(ChaCha12& g, double* out, std::size_t m) const noexcept {
    fill_standard_exponential(g, out, m, [&](double e) { return r * e; });
  }
};
struct GammaDraw {
  GammaDist d;
  double operator()(ChaCha12& g) const noexcept { return d.sample(g); }
};
struct BetaDraw {
  BetaDist d;
  double operator()(ChaCha12& g) const noexcept { return d.sample(g); }
};
struct CauchyDraw {
  double loc, scale;
  double operator()(ChaCha12& g) const noexcept {
    return loc + scale * std::tan(M_PI * unit_float_53(g.draw_u64()));
  }
};
struct WeibullDraw {
  double p, c;  // exponent, multiplier
  double operator()(ChaCha12& g) const noexcept {
    return c * std::pow(-std::log(unit_float_open_closed(g.draw_u64())), p);
  }
};

// Integers of [lo, hi) by 128-bit multiply-and-reject: range r = hi - lo and
// threshold t = 2^64 mod r (unsigned); a draw x is kept when the low half of
// x * r is at least t, the value is lo + the high half (wrapping), read as a
// signed integer.
struct IntRange {
  std::uint64_t lo, range, threshold;
  IntRange(std::int64_t low, std::int64_t high) noexcept
      : lo(static_cast<std::uint64_t>(low)),
        range(static_cast<std::uint64_t>(high) - static_cast<std::uint64_t>(low)),
        threshold((static_cast<std::uint64_t>(low) - static_cast<std::uint64_t>(high)) % range) {}
  double operator()(ChaCha12& g) const noexcept {
    for (;;) {
      const unsigned __int128 m = static_cast<unsigned __int128>(g.draw_u64()) * range;
      if (static_cast<std::uint64_t>(m) >= threshold)
        return static_cast<double>(static_cast<std::int64_t>(lo + static_cast<std::uint64_t>(m >> 64)));
    }
  }
};

// The uniform distribution's adjusted scale for [low, high): high - low,
// lowered until low + scale * (1 - 2^-52) <= high. Checks low < high and a
// finite range first (ValueError).
double uniform_scale(double low, double high);

// A sized array of a continuous distribution: the shape is checked and the
// result allocated (ShapeError/Overflow, MemoryError) before anything is
// drawn; a shape with no elements gives an empty array and draws nothing.
// Otherwise T chunk seeds come from the calling thread's OS-keyed generator
// and the chunks are filled (on the pool from kParallelFillMin elements),
// reporting to `interrupt`. The entry points run it with the interpreter lock
// released when the size has elements (`fills_elements`).
template <class Draw>
NdArray sized_fill(Shape shape, const Draw& draw, Interrupt& interrupt) {
  NdArray out = NdArray::uninit(std::move(shape));
  const std::size_t n = out.buf.size();
  if (n == 0) return out;
  const std::size_t threads = pool::chunks_one_per_thread();
  std::uint64_t local[64];
  std::unique_ptr<std::uint64_t[]> heap;
  std::uint64_t* seeds = local;
  if (threads > 64) {
    heap.reset(new std::uint64_t[threads]);
    seeds = heap.get();
  }
  os_draw_seeds(seeds, threads);
  fill_chunks(out.first(), n, threads, seeds, draw, n >= pool::kParallelFillMin, interrupt);
  return out;
}

}  // namespace trevask::random
