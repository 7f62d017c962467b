// The two-array functions: arithmetic, power and remainder, arctan2, hypot,
// maximum/minimum, comparisons, logic, bits and shifts, isclose, plus the
// whole-array tests allclose and array_equal.
#include <cmath>
#include <cstdint>

#include "py/python.hpp"
#include "elementwise/elementwise.hpp"
#include "elementwise/entry.hpp"
#include "elementwise/kernels.hpp"

namespace trevask {

namespace ew {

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

}  // namespace ew

namespace {

// The shared entry point of the 24 two-array functions: both arrays checked
// and borrowed (first, then second), the pairing, the result wrapped; the
// borrows are released by `Args`, the second's first.
template <class Kern>
PyObject* binary_entry(const Params& P, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                       std::size_t grain = ew::kCheapGrain) {
  return boundary([&] {
    if (nargs == 2 && !kwnames) {
      ReadBorrow held[2];  // released second first
      if (ew::quick_borrow(args, held))
        return wrap(broadcast_binary_op(array_object(args[0])->value, array_object(args[1])->value, Kern{}, grain));
    }
    Args a(P, args, nargs, kwnames);
    const NdArray& x = a.array(0);
    const NdArray& y = a.array(1);
    return wrap(broadcast_binary_op(x, y, Kern{}, grain));
  });
}

}  // namespace

#define TV_BINARY(name, p1, p2, kern, grain)                                                         \
  PyObject* fn_##name(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {       \
    static constexpr Params P{#name, {p1, p2}, 2};                                                   \
    return binary_entry<kern>(P, args, nargs, kwnames, grain);                                       \
  }

TV_BINARY(add, "x1", "x2", k::Add, ew::kCheapGrain)
TV_BINARY(subtract, "x1", "x2", k::Sub, ew::kCheapGrain)
TV_BINARY(multiply, "x1", "x2", k::Mul, ew::kCheapGrain)
TV_BINARY(divide, "x1", "x2", k::Div, ew::kCheapGrain)
TV_BINARY(power, "x1", "x2", k::Pow, ew::kLibmGrain)
TV_BINARY(mod_, "x1", "x2", k::Fmod, ew::kLibmGrain)
TV_BINARY(arctan2, "y", "x", k::Atan2, ew::kLibmGrain)
TV_BINARY(hypot, "x1", "x2", k::Hypot, ew::kLibmGrain)
TV_BINARY(maximum, "x1", "x2", k::Max, ew::kCheapGrain)
TV_BINARY(minimum, "x1", "x2", k::Min, ew::kCheapGrain)
TV_BINARY(greater, "x1", "x2", k::Gt, ew::kCheapGrain)
TV_BINARY(less, "x1", "x2", k::Lt, ew::kCheapGrain)
TV_BINARY(greater_equal, "x1", "x2", k::Ge, ew::kCheapGrain)
TV_BINARY(less_equal, "x1", "x2", k::Le, ew::kCheapGrain)
TV_BINARY(equal, "x1", "x2", k::Eq, ew::kCheapGrain)
TV_BINARY(not_equal, "x1", "x2", k::Ne, ew::kCheapGrain)
TV_BINARY(logical_and, "x1", "x2", k::LogicalAnd, ew::kCheapGrain)
TV_BINARY(logical_or, "x1", "x2", k::LogicalOr, ew::kCheapGrain)
TV_BINARY(logical_xor, "x1", "x2", k::LogicalXor, ew::kCheapGrain)
TV_BINARY(bitwise_and, "x1", "x2", k::BitAnd, ew::kCheapGrain)
TV_BINARY(bitwise_or, "x1", "x2", k::BitOr, ew::kCheapGrain)
TV_BINARY(bitwise_xor, "x1", "x2", k::BitXor, ew::kCheapGrain)
TV_BINARY(left_shift, "x1", "x2", k::Shl, ew::kCheapGrain)
TV_BINARY(right_shift, "x1", "x2", k::Shr, ew::kCheapGrain)

#undef TV_BINARY

PyObject* fn_isclose(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Params P{"isclose", {"a", "b", "rtol", "atol"}, 2};
  return boundary([&] {
    Args a(P, args, nargs, kwnames);
    const NdArray& x = a.array(0);
    const NdArray& y = a.array(1);
    const double rtol = a.given(2) ? a.f64(2) : 1e-05;
    const double atol = a.given(3) ? a.f64(3) : 1e-08;
    return wrap(broadcast_binary_op(x, y, k::IsClose{{}, rtol, atol}));
  });
}

namespace {

// Reads an array's elements one by one in row-major logical order.
class Cursor {
 public:
  explicit Cursor(const NdArray& a) : first_(a.first()), shape_(a.shape), strides_(a.strides), idx_(a.ndim(), 0) {}
  double next() noexcept {
    const double v = first_[off_];
    for (std::size_t ax = shape_.size(); ax-- > 0;) {
      if (++idx_[ax] < shape_[ax]) {
        off_ += strides_[ax];
        return v;
      }
      off_ -= strides_[ax] * static_cast<std::ptrdiff_t>(idx_[ax] - 1);
      idx_[ax] = 0;
    }
    return v;
  }

 private:
  const double* first_;
  std::span<const std::size_t> shape_;
  std::span<const std::ptrdiff_t> strides_;
  SmallVec<std::size_t> idx_;
  std::ptrdiff_t off_ = 0;
};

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
  Cursor ca(a), cb(b);
  for (std::size_t i = 0; i < n; ++i)
    if (!ok(ca.next(), cb.next())) return false;
  return true;
}

}  // namespace

PyObject* fn_allclose(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Params P{"allclose", {"a", "b", "rtol", "atol"}, 4};
  return boundary([&] {
    Args a(P, args, nargs, kwnames);
    const NdArray& x = a.array(0);
    const NdArray& y = a.array(1);
    const double rtol = a.f64(2);
    const double atol = a.f64(3);
    const std::size_t n = x.size();
    if (n != y.size()) return py_bool(false);
    // A pair passes when it is equal (so equal infinities pass) or close; a
    // pair holding a NaN therefore fails.
    bool result;
    if (x.is_row_major() && y.is_row_major() && ew::simd::all_close_run(&result, x.first(), y.first(), n, rtol, atol))
      return py_bool(result);
    return py_bool(all_pairs(x, y, n, [rtol, atol](double p, double q) {
      return p == q || std::fabs(p - q) <= atol + rtol * std::fabs(q);
    }));
  });
}

PyObject* fn_array_equal(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Params P{"array_equal", {"a", "b"}, 2};
  return boundary([&] {
    Args a(P, args, nargs, kwnames);
    const NdArray& x = a.array(0);
    const NdArray& y = a.array(1);
    if (!(x.shape == y.shape)) return py_bool(false);
    bool result;
    if (x.is_row_major() && y.is_row_major() && ew::simd::all_equal_run(&result, x.first(), y.first(), x.size()))
      return py_bool(result);
    return py_bool(all_pairs(x, y, x.size(), [](double p, double q) { return p == q; }));
  });
}

}  // namespace trevask
