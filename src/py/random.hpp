// What the entry points of the `random` functions and of the Generator share
// (py/random.cpp, py/generator.cpp): the size argument, the lock rule of the
// continuous draws and the draws of float parameters and a size; and the
// Generator's instance layout and class object (built by py/module.cpp).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <tuple>
#include <type_traits>
#include <utility>

#include "py/args.hpp"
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

// The result of a continuous draw of `size`, made by `body(interrupt)`, with
// the interpreter lock released as release_lock_for(Work::draw, ...) says;
// the Interrupt checks for signals either way, unless the draw is quick
// (kQuickValues).
template <class Body>
PyObject* wrap_draw(const Shape& size, Body&& body) {
  const std::size_t n = filled_elements(size);
  return wrap(unlocked(release_lock_for(Work::draw, n), n, body));
}

// A draw of float parameters and a size, `NdArray(double..., Shape,
// Interrupt&)`: a function of random/functions.hpp or a random::Generator
// method. Its parallel fills let go of the lock as wrap_draw says; its
// sequential draws (every value from one generator, in row-major order) keep
// it.
enum class Fill { parallel, sequential };

template <class... P>
constexpr std::size_t floats_before_size() {
  using Params = std::tuple<P...>;
  constexpr std::size_t n = sizeof...(P) - 2;
  static_assert(std::is_same_v<std::tuple_element_t<n, Params>, Shape> &&
                    std::is_same_v<std::tuple_element_t<n + 1, Params>, Interrupt&> &&
                    (std::size_t{std::is_same_v<P, double>} + ...) == n,
                "a draw takes floats, then its size, then an Interrupt");
  return n;
}
template <class... P>
constexpr std::size_t draw_floats(NdArray (*)(P...)) {
  return floats_before_size<P...>();
}
template <class... P>
constexpr std::size_t draw_floats(NdArray (random::Generator::*)(P...) const) {
  return floats_before_size<P...>();
}

// The draw's float parameters (the first ones, converted in order), then its
// size (the next parameter), then std::invoke(draw, on..., floats..., size,
// interrupt): `on` is the Generator of a method.
template <Fill How, class Draw, class... On>
PyObject* float_draw(Args& a, Draw draw, const On&... on) {
  constexpr std::size_t K = draw_floats(Draw{});
  return [&]<std::size_t... I>(std::index_sequence<I...>) {
    [[maybe_unused]] const std::array<double, K> p{a.f64(static_cast<int>(I))...};
    Shape size = parse_size(a[K]);
    auto body = [&](Interrupt& interrupt) { return std::invoke(draw, on..., p[I]..., std::move(size), interrupt); };
    if constexpr (How == Fill::parallel) {
      return wrap_draw(size, body);
    } else {
      Interrupt interrupt(signal_check());
      return wrap(body(interrupt));
    }
  }(std::make_index_sequence<K>{});
}

}  // namespace trevask
