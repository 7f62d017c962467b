// Bodies of the `random` submodule's functions. Unsized draws (an empty size)
// come from the calling thread's generator and give a 0-d array; sized draws
// of the continuous distributions are parallel fills keyed from the thread's
// OS-keyed generator, reporting to `interrupt`; randint fills sequentially
// from the thread generator. Parameter checks raise ValueError before
// anything is drawn.
#pragma once

#include <cstdint>

#include "core/interrupt.hpp"
#include "core/ndarray.hpp"

namespace trevask::random {

// Whether a size takes the sized road of a continuous distribution with at
// least one element to fill: the part of the work the entry points run with
// the interpreter lock released.
inline bool fills_elements(const Shape& size) noexcept {
  if (size.empty()) return false;
  for (std::size_t d : size)
    if (d == 0) return false;
  return true;
}

NdArray rand(Shape size, Interrupt& interrupt);
NdArray randn(Shape size, Interrupt& interrupt);
NdArray randint(std::int64_t low, std::int64_t high, Shape size);
NdArray uniform(double low, double high, Shape size, Interrupt& interrupt);
NdArray normal(double loc, double scale, Shape size, Interrupt& interrupt);
NdArray beta(double a, double b, Shape size, Interrupt& interrupt);
NdArray gamma(double shape, double scale, Shape size, Interrupt& interrupt);
NdArray exponential(double scale, Shape size, Interrupt& interrupt);

}  // namespace trevask::random
