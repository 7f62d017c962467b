// What the entry points of the `random` functions and of the Generator share
// (py/random.cpp, py/generator.cpp): the size argument and the lock rule of
// the continuous draws; and the Generator's instance layout and class object
// (built by py/module.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/boundary.hpp"
#include "py/objects.hpp"
#include "py/values.hpp"
#include "random/functions.hpp"
#include "random/generator.hpp"

namespace trevask {

struct GeneratorObject {
  PyObject ob_base;
  random::Generator value;
  AccessWord access;
};

// The Generator class, as the class objects of objects.hpp.
PyTypeObject* generator_type();

// `size` (kSizeForm): absent or None -> no dimensions; an unsigned integer
// -> [v]; a tuple or list -> its items (each item's own conversion error);
// anything else -> ValueError "size must be an integer or tuple".
inline Shape parse_size(PyObject* o) { return parse_lengths<std::size_t>(o, kSizeForm); }

// The elements a draw of `size` fills into an array: 0 for a single value
// (no size) or an empty result (`random::fills_elements`), else their count,
// saturating.
inline std::size_t filled_elements(const Shape& size) noexcept {
  if (size.empty()) return 0;
  std::size_t n = 1;
  for (std::size_t d : size) n = d && n > SIZE_MAX / d ? SIZE_MAX : n * d;
  return n;
}

// The result of a continuous draw of `size`, made by `body`, with the
// interpreter lock released as release_lock_for(Work::draw, ...) says.
template <class Body>
PyObject* wrap_draw(const Shape& size, Body&& body) {
  NdArray res;
  {
    NoGil released(release_lock_for(Work::draw, filled_elements(size)));
    res = body();
  }
  return wrap(std::move(res));
}

}  // namespace trevask
