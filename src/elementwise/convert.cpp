// Conversions of the elements to another element type's values.
#include <cmath>

#include "core/strided.hpp"
#include "elementwise/functions.hpp"

namespace trevask::elementwise {

NdArray truncated(const NdArray& x) {
  NdArray out = NdArray::uninit(Shape(x.shape));
  double* o = out.first();
  const double* s = x.first();
  // A row-major source is read as one flat run; any other layout is read through its strides.
  if (x.is_row_major()) {
    const std::size_t n = x.size();
    for (std::size_t i = 0; i < n; ++i) o[i] = std::trunc(s[i]);
  } else {
    // Each visited offset fills the next output slot, so the output order is the walk's visiting
    // order.
    strided::for_each_offset(x.shape, x.strides, [&](std::ptrdiff_t off) { *o++ = std::trunc(s[off]); });
  }
  return out;
}

}  // namespace trevask::elementwise
