// What the entry points of the `random` functions and of the Generator share
// (py/random.cpp, py/generator.cpp): the size argument and the lock rule of
// the continuous draws; and the Generator's instance layout and class object
// (built by py/module.cpp).
#pragma once

#include "py/boundary.hpp"
#include "py/objects.hpp"
#include "py/values.hpp"
#include "random/functions.hpp"
#include "random/generator.hpp"

namespace trevask {

struct GeneratorObject {
  PyObject ob_base;
  rnd::Generator value;
  AccessWord access;
};

// The Generator class, as the class objects of objects.hpp.
PyTypeObject* generator_type();

// `size` (kSizeForm): absent or None -> no dimensions; an unsigned integer
// -> [v]; a tuple or list -> its items (each item's own conversion error);
// anything else -> ValueError "size must be an integer or tuple".
inline Shape parse_size(PyObject* o) { return parse_lengths<std::size_t>(o, kSizeForm); }

// The result of a continuous draw of `size`, made by `body`: with the
// interpreter lock released when the draw fills elements in parallel
// (`rnd::fills_elements`), else with it held (one draw, or an empty result).
template <class Body>
PyObject* wrap_draw(const Shape& size, Body&& body) {
  if (!rnd::fills_elements(size)) return wrap(body());
  NdArray res;
  {
    NoGil released;
    res = body();
  }
  return wrap(std::move(res));
}

}  // namespace trevask
