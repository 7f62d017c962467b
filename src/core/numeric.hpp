// Small numeric helpers shared by every subsystem: saturating conversions of
// doubles to integers, axis arguments, checked element counts and products,
// IEEE maxNum/minNum, the NaN-last order of sorts and selections, and
// unsigned keys that sort doubles.
//
// Where two helpers look alike their contracts differ; each says how. Nothing
// here touches the interpreter.
#pragma once

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <new>
#include <span>

#include "core/errors.hpp"

namespace trevask {

// ---------------------------------------------------------------------------
// Saturating conversions (a bare cast of an out-of-range double is undefined)

// Truncation toward zero into int64: NaN -> 0, >= 2^63 -> INT64_MAX,
// <= -2^63 -> INT64_MIN. Compares before it casts, without branches, so
// loops over it vectorise.
inline std::int64_t saturate_i64(double v) noexcept {
  constexpr double kTwo63 = 9223372036854775808.0;
  const double c = v == v ? v : 0.0;
  const bool high = c >= kTwo63, low = c < -kTwo63;
  const std::int64_t t = static_cast<std::int64_t>(high || low ? 0.0 : c);
  return high ? INT64_MAX : (low ? INT64_MIN : t);
}

// Truncation toward zero into uint64: NaN and values below 1 -> 0,
// >= 2^64 -> UINT64_MAX.
inline std::uint64_t saturate_u64(double v) noexcept {
  if (!(v > 0.0)) return 0;
  if (v >= 18446744073709551616.0) return UINT64_MAX;
  return static_cast<std::uint64_t>(v);
}

// ---------------------------------------------------------------------------
// Axis arguments

inline constexpr const char* kAxisOutOfBounds = "Axis out of bounds";

// The axis a signed axis argument names among `ndim` axes: ndim is added once
// to a negative axis, then it must lie in [0, ndim) (so a 0-d array has no
// axis). The test is made in signed 64-bit arithmetic before any cast. False
// when the argument names no axis; each caller raises its own error.
inline bool resolve_axis(std::int64_t axis, std::size_t ndim, std::size_t* out) noexcept {
  const auto nd = static_cast<std::int64_t>(ndim);  // ranks are tiny
  if (axis < 0) axis += nd;                          // no overflow: nd >= 0
  if (axis < 0 || axis >= nd) return false;
  *out = static_cast<std::size_t>(axis);
  return true;
}

// resolve_axis, else ValueError `text`.
inline std::size_t normalize_axis(std::int64_t axis, std::size_t ndim, const char* text = kAxisOutOfBounds) {
  std::size_t k;
  if (!resolve_axis(axis, ndim, &k)) value_error(text);
  return k;
}

// A different contract, for argmin_axis and argmax_axis: a 32-bit axis that
// is not counted from the end: a negative one is refused, with the
// lower-case ValueError "axis out of bounds".
inline std::size_t nonnegative_axis32(std::int32_t axis, std::size_t ndim) {
  if (axis < 0 || static_cast<std::int64_t>(axis) >= static_cast<std::int64_t>(ndim))
    value_error("axis out of bounds");
  return static_cast<std::size_t>(axis);
}

// ---------------------------------------------------------------------------
// Checked counts and products

// The element count of a shape (1 for no axes, 0 when any length is 0) in
// *n, when the product of its non-zero lengths fits the signed size range
// (every array's shape does); else false. Non-zero lengths are checked even
// when another is 0.
bool addressable_count(std::span<const std::size_t> shape, std::size_t* n) noexcept;

// addressable_count, else ShapeError/Overflow.
std::size_t checked_count(std::span<const std::size_t> shape);

// a * b, else ShapeError/Overflow: the product must fit the signed size range.
inline std::size_t checked_mul(std::size_t a, std::size_t b) {
  std::size_t r;
  if (__builtin_mul_overflow(a, b, &r) || r > static_cast<std::size_t>(PTRDIFF_MAX)) shape_error(ShapeErr::Overflow);
  return r;
}

// a + b, else ShapeError/Overflow: the sum must fit the signed size range.
inline std::size_t checked_add(std::size_t a, std::size_t b) {
  std::size_t r;
  if (__builtin_add_overflow(a, b, &r) || r > static_cast<std::size_t>(PTRDIFF_MAX)) shape_error(ShapeErr::Overflow);
  return r;
}

// A different contract, for lengths that need not form an array: the exact
// product, 0 as soon as any length is 0 (the others unchecked), saturated at
// UINT64_MAX. Never raises; the caller compares it with what it needs.
std::uint64_t saturating_count(std::span<const std::size_t> lengths) noexcept;

// Sizes of scratch and text buffers: a + b and a * b, std::bad_alloc (so
// MemoryError) when they wrap, as an allocation of that size would fail.
inline std::size_t alloc_add(std::size_t a, std::size_t b) {
  std::size_t r;
  if (__builtin_add_overflow(a, b, &r)) throw std::bad_alloc();
  return r;
}
inline std::size_t alloc_mul(std::size_t a, std::size_t b) {
  std::size_t r;
  if (__builtin_mul_overflow(a, b, &r)) throw std::bad_alloc();
  return r;
}

// ---------------------------------------------------------------------------
// IEEE maxNum / minNum: a NaN operand is ignored unless both are NaN, and
// -0.0 orders below +0.0 whatever the operand order (glibc's fmax/fmin do
// not guarantee that). Equal values are combined bitwise: AND keeps +0.0 for
// the maximum of ±0, OR gives -0.0 for the minimum; other equal values have
// identical bits.

inline double max_num(double a, double b) noexcept {
  double r = a > b ? a : b;
  r = a == b ? std::bit_cast<double>(std::bit_cast<std::uint64_t>(a) & std::bit_cast<std::uint64_t>(b)) : r;
  r = b != b ? a : r;
  r = a != a ? b : r;
  return r;
}
inline double min_num(double a, double b) noexcept {
  double r = a < b ? a : b;
  r = a == b ? std::bit_cast<double>(std::bit_cast<std::uint64_t>(a) | std::bit_cast<std::uint64_t>(b)) : r;
  r = b != b ? a : r;
  r = a != a ? b : r;
  return r;
}

// ---------------------------------------------------------------------------
// Ordering

// The ordering of sorts and selections on data that may hold NaN: value
// order (a < b) on numbers, where +0.0 and -0.0 tie so stable sorts keep
// their order, with NaN after every number and NaNs tied with each other. A
// strict weak order, unlike a bare `<` on such data.
inline bool nan_last_less(double a, double b) noexcept { return a < b || (!std::isnan(a) && std::isnan(b)); }

// ---------------------------------------------------------------------------
// Unsigned keys that sort doubles. Two orders, for two purposes:

// IEEE totalOrder on the bit patterns: every double has its own key,
// -0.0 just below +0.0, NaNs with the sign bit set below every number and
// the others above. For digit-wise (radix) selection of numbers.
inline std::uint64_t total_order_key(double v) noexcept {
  const auto b = std::bit_cast<std::uint64_t>(v);
  return (b >> 63) ? ~b : (b | 0x8000000000000000ULL);
}

// The order of `nan_last_less` (above): numbers by value,
// +0.0 and -0.0 sharing kNanLastZeroKey, every NaN sharing the largest key
// kNanLastNanKey, so equal keys are ties of a stable sort.
inline constexpr std::uint64_t kNanLastZeroKey = 0x8000000000000000ULL;
inline constexpr std::uint64_t kNanLastNanKey = ~0ULL;
inline std::uint64_t nan_last_key(double x) noexcept {
  constexpr std::uint64_t top = 0x8000000000000000ULL;
  if (x != x) return kNanLastNanKey;
  if (x == 0.0) return kNanLastZeroKey;
  const auto u = std::bit_cast<std::uint64_t>(x);
  return (u & top) ? ~u : (u | top);
}
// The number of a nan_last_key other than the zero and NaN keys.
inline double nan_last_key_value(std::uint64_t k) noexcept {
  constexpr std::uint64_t top = 0x8000000000000000ULL;
  return std::bit_cast<double>((k & top) ? (k & ~top) : ~k);
}

}  // namespace trevask
