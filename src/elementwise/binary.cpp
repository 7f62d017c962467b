// The two-array functions: arithmetic, power and remainder, arctan2, hypot,
// maximum/minimum, comparisons, logic, bits and shifts, isclose, plus the
// whole-array tests allclose and array_equal.
#include <cmath>
#include <cstdint>

#include "core/strided.hpp"
#include "elementwise/elementwise.hpp"
#include "elementwise/functions.hpp"
#include "elementwise/kernels.hpp"

namespace trevask::elementwise {

bool broadcast_shape(std::span<const std::size_t> a, std::span<const std::size_t> b, Shape& out) {
  if (a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin())) return false;
  const std::size_t nd = a.size() > b.size() ? a.size() : b.size();
  const std::size_t pa = nd - a.size(), pb = nd - b.size();
  out.resize(nd);
  for (std::size_t i = 0; i < nd; ++i) {
    const std::size_t d1 = i < pa ? 1 : a[i - pa];
    const std::size_t d2 = i < pb ? 1 : b[i - pb];
    if (d1 != d2 && d1 != 1 && d2 != 1)
      value_error("Incompatible shapes for broadcasting: " + shape_text(a) + " and " + shape_text(b));
    out[i] = d1 > d2 ? d1 : d2;
  }
  // An operand axis of length 0 cannot be expanded to a common length of 1,
  // and the common shape must be addressable.
  for (std::size_t i = 0; i < nd; ++i) {
    const std::size_t d1 = i < pa ? 1 : a[i - pa];
    const std::size_t d2 = i < pb ? 1 : b[i - pb];
    if (d1 != out[i] && d1 != 1) value_error("Broadcasting failed");
    if (d2 != out[i] && d2 != 1) value_error("Broadcasting failed");
  }
  std::size_t count;
  if (!addressable_count(out, &count)) value_error("Broadcasting failed");
  return true;
}

// The 24 two-array functions: the pairing with their kernel and pool grain.
#define TV_BINARY(name, kern, grain) \
  NdArray name(const NdArray& a, const NdArray& b) { return broadcast_binary_op(a, b, kern{}, grain); }

TV_BINARY(add, Add, kCheapSplit)
TV_BINARY(subtract, Sub, kCheapSplit)
TV_BINARY(multiply, Mul, kCheapSplit)
TV_BINARY(divide, Div, kCheapSplit)
TV_BINARY(power, Pow, kLibmSplit)
TV_BINARY(mod_, Fmod, kLibmSplit)
TV_BINARY(arctan2, Atan2, kLibmSplit)
TV_BINARY(hypot, Hypot, kLibmSplit)
TV_BINARY(maximum, Max, kCheapSplit)
TV_BINARY(minimum, Min, kCheapSplit)
TV_BINARY(greater, Gt, kCheapSplit)
TV_BINARY(less, Lt, kCheapSplit)
TV_BINARY(greater_equal, Ge, kCheapSplit)
TV_BINARY(less_equal, Le, kCheapSplit)
TV_BINARY(equal, Eq, kCheapSplit)
TV_BINARY(not_equal, Ne, kCheapSplit)
TV_BINARY(logical_and, LogicalAnd, kCheapSplit)
TV_BINARY(logical_or, LogicalOr, kCheapSplit)
TV_BINARY(logical_xor, LogicalXor, kCheapSplit)
TV_BINARY(bitwise_and, BitAnd, kCheapSplit)
TV_BINARY(bitwise_or, BitOr, kCheapSplit)
TV_BINARY(bitwise_xor, BitXor, kCheapSplit)
TV_BINARY(left_shift, Shl, kCheapSplit)
TV_BINARY(right_shift, Shr, kCheapSplit)

#undef TV_BINARY

NdArray isclose(const NdArray& a, const NdArray& b, double rtol, double atol) {
  return broadcast_binary_op(a, b, IsClose{{}, rtol, atol});
}

namespace {

// True when every pair (p, q), taken in both arrays' row-major order,
// passes `ok`. Stops at the first failure.
template <class Ok>
bool all_pairs(const NdArray& a, const NdArray& b, std::size_t n, Ok ok) {
  if (a.is_row_major() && b.is_row_major()) {
    const double* p = a.first();
    const double* q = b.first();
    // blocks without early exit vectorise; the test stops between blocks
    constexpr std::size_t kBlock = 256;
    std::size_t i = 0;
    for (; i + kBlock <= n; i += kBlock) {
      bool good = true;
      for (std::size_t j = i; j < i + kBlock; ++j) good &= ok(p[j], q[j]);
      if (!good) return false;
    }
    for (; i < n; ++i)
      if (!ok(p[i], q[i])) return false;
    return true;
  }
  if (n == 0) return true;
  if (a.shape == b.shape) {  // the common case: runs of the one walk
    const auto p = strided::plan<2>(a.shape, {a.strides.data(), b.strides.data()}, {a.first(), b.first()});
    const std::ptrdiff_t sa = p.step(0), sb = p.step(1);
    bool good = true;
    strided::walk(p, 0, n, [&](std::size_t, const double* const* x, std::size_t cnt) {
      for (std::size_t j = 0; j < cnt; ++j) {
        const auto jj = static_cast<std::ptrdiff_t>(j);
        if (!ok(x[0][jj * sa], x[1][jj * sb])) return good = false;
      }
      return true;
    });
    return good;
  }
  // shapes of the same size paired by row-major position
  const double* p = a.first();
  const double* q = b.first();
  strided::Cursor<1> ca(a.shape, {a.strides.span()}), cb(b.shape, {b.strides.span()});
  for (std::size_t i = 0; i < n; ++i, ca.next(), cb.next())
    if (!ok(p[ca.off[0]], q[cb.off[0]])) return false;
  return true;
}

}  // namespace

bool allclose(const NdArray& a, const NdArray& b, double rtol, double atol) {
  const std::size_t n = a.size();
  if (n != b.size()) return false;
  // A pair passes when it is equal (so equal infinities pass) or close; a
  // pair holding a NaN therefore fails.
  bool result;
  if (a.is_row_major() && b.is_row_major() && simd::all_close_run(&result, a.first(), b.first(), n, rtol, atol))
    return result;
  return all_pairs(a, b, n, [rtol, atol](double p, double q) {
    return p == q || std::fabs(p - q) <= atol + rtol * std::fabs(q);
  });
}

bool array_equal(const NdArray& a, const NdArray& b) {
  if (!(a.shape == b.shape)) return false;
  bool result;
  if (a.is_row_major() && b.is_row_major() && simd::all_equal_run(&result, a.first(), b.first(), a.size()))
    return result;
  return all_pairs(a, b, a.size(), [](double p, double q) { return p == q; });
}

}  // namespace trevask::elementwise
