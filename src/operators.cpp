// The array operators: + - * / ** (number slots), the six rich comparisons,
// unary minus and abs().
//
// The operand that is not the slot's own array is an `ndarray` (array path:
// broadcasting, on the pool above a grain) or a number from the interpreter's
// float conversion (number path: a sequential map that keeps a gap-free
// source's layout); anything else is TypeError "Unsupported operand type".
// An `ndarray` offers no float or index conversion, so testing its type first
// is the same as trying the number first, without raising on the way.
#include <cmath>

#include "py/python.hpp"
#include "py/entry_points.hpp"
#include "elementwise/elementwise.hpp"
#include "elementwise/kernels.hpp"

namespace trevask {

namespace {

constexpr const char* kUnsupported = "Unsupported operand type";

PyObject* not_implemented() {
  Py_INCREF(Py_NotImplemented);
  return Py_NotImplemented;
}

// A read borrow of an ndarray object, or false when a writer holds it.
bool try_read(PyObject* o, ReadBorrow& b) {
  if (array_object(o)->access.load(std::memory_order_relaxed) == -1) return false;
  b = ReadBorrow(array_object(o)->access);  // no writer can appear: the lock is held
  return true;
}

// The interpreter's float conversion; a failure's exception is dropped.
bool as_number(PyObject* o, double* out) {
  const double v = PyFloat_AsDouble(o);
  if (v == -1.0 && PyErr_Occurred()) {
    PyErr_Clear();
    return false;
  }
  *out = v;
  return true;
}

// x OP s (forward) or s OP x (reflected) for every element, on the calling
// thread.
// Wide: the comparisons, which gain from the AVX2 loop; the single add,
// subtract, multiply or divide against a number gains nothing there.
template <class Op, bool Wide = false>
NdArray number_path(const NdArray& x, double s, bool reflected) {
  if constexpr (Wide) {
    if (reflected) return sequential_unary_map(x, k::wide([s](double v) noexcept { return Op{}(s, v); }));
    return sequential_unary_map(x, k::wide([s](double v) noexcept { return Op{}(v, s); }));
  } else {
    if (reflected) return sequential_unary_map(x, [s](double v) noexcept { return Op{}(s, v); });
    return sequential_unary_map(x, [s](double v) noexcept { return Op{}(v, s); });
  }
}

// The forward half (left operand owns the operation), then the reflected
// half (right operand owns it) when the forward half declines.
template <class Op>
PyObject* arithmetic(PyObject* left, PyObject* right, std::size_t grain = ew::kCheapGrain) {
  return boundary([&]() -> PyObject* {
    if (is_ndarray(left)) {
      ReadBorrow lb;
      if (try_read(left, lb)) {
        const NdArray& x = array_object(left)->value;
        if (is_ndarray(right)) {
          ReadBorrow rb;
          if (!try_read(right, rb)) type_error(kUnsupported);
          return wrap(broadcast_binary_op(x, array_object(right)->value, Op{}, grain));
        }
        double s;
        if (!as_number(right, &s)) type_error(kUnsupported);
        return wrap(number_path<Op>(x, s, false));
      }
    }
    if (!is_ndarray(right)) return not_implemented();
    ReadBorrow rb;
    if (!try_read(right, rb)) return not_implemented();
    double s;
    // an ndarray on the left reaches this half only while it is being written
    if (is_ndarray(left) || !as_number(left, &s)) type_error(kUnsupported);
    return wrap(number_path<Op>(array_object(right)->value, s, true));
  });
}

}  // namespace

PyObject* ndarray_add(PyObject* l, PyObject* r) { return arithmetic<k::Add>(l, r); }
PyObject* ndarray_sub(PyObject* l, PyObject* r) { return arithmetic<k::Sub>(l, r); }
PyObject* ndarray_mul(PyObject* l, PyObject* r) { return arithmetic<k::Mul>(l, r); }
PyObject* ndarray_truediv(PyObject* l, PyObject* r) { return arithmetic<k::Div>(l, r); }

// Forward half only: the base must be a readable ndarray; the modulo is
// ignored.
PyObject* ndarray_pow(PyObject* base, PyObject* exponent, PyObject*) {
  return boundary([&]() -> PyObject* {
    if (!is_ndarray(base)) return not_implemented();
    ReadBorrow bb;
    if (!try_read(base, bb)) return not_implemented();
    const NdArray& x = array_object(base)->value;
    if (is_ndarray(exponent)) {
      ReadBorrow eb;
      if (!try_read(exponent, eb)) type_error(kUnsupported);
      return wrap(broadcast_binary_op(x, array_object(exponent)->value, k::Pow{}, ew::kLibmGrain));
    }
    double s;
    if (!as_number(exponent, &s)) type_error(kUnsupported);
    return wrap(number_path<k::Pow>(x, s, false));
  });
}

namespace {

template <class Test>
NdArray compare(const NdArray& x, PyObject* other) {
  if (is_ndarray(other)) {
    ReadBorrow ob;
    if (!try_read(other, ob)) type_error(kUnsupported);
    return broadcast_binary_op(x, array_object(other)->value, Test{});
  }
  double s;
  if (!as_number(other, &s)) type_error(kUnsupported);
  return number_path<Test, true>(x, s, false);
}

}  // namespace

PyObject* ndarray_richcompare(PyObject* self, PyObject* other, int op) {
  return boundary([&]() -> PyObject* {
    if (op < Py_LT || op > Py_GE) return not_implemented();
    ReadBorrow sb = read_self(self);
    const NdArray& x = array_object(self)->value;
    switch (op) {
      case Py_LT: return wrap(compare<k::Lt>(x, other));
      case Py_LE: return wrap(compare<k::Le>(x, other));
      case Py_EQ: return wrap(compare<k::Eq>(x, other));
      case Py_NE: return wrap(compare<k::Ne>(x, other));
      case Py_GT: return wrap(compare<k::Gt>(x, other));
      default: return wrap(compare<k::Ge>(x, other));
    }
  });
}

// Unary minus and abs(): the sign bit flipped or cleared.
PyObject* ndarray_neg(PyObject* self) {
  return boundary([&] {
    ReadBorrow sb = read_self(self);
    return wrap(sequential_unary_map(array_object(self)->value, [](double v) noexcept { return -v; }));
  });
}

PyObject* ndarray_abs(PyObject* self) {
  return boundary([&] {
    ReadBorrow sb = read_self(self);
    return wrap(sequential_unary_map(array_object(self)->value, [](double v) noexcept { return std::fabs(v); }));
  });
}

}  // namespace trevask
