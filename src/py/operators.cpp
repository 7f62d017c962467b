// The array operators: + - * / ** (number slots), the six rich comparisons,
// unary minus and abs().
//
// The operand that is not the slot's own array is an `ndarray` (array path:
// the two-array function, broadcasting, on the pool above a grain) or a
// number from the interpreter's float conversion (number path: a map that
// keeps a gap-free source's layout); anything else is TypeError
// "Unsupported operand type". An `ndarray` offers no float or index
// conversion, so testing its type first is the same as trying the number
// first, without raising on the way.
#include "elementwise/functions.hpp"
#include "py/boundary.hpp"
#include "py/entry_points.hpp"
#include "py/objects.hpp"

namespace trevask {

namespace {

constexpr const char* kUnsupported = "Unsupported operand type";

using ArrayBody = NdArray (*)(const NdArray&, const NdArray&);
using NumberBody = NdArray (*)(const NdArray&, double, bool);  // reflected: s OP x
using CompareBody = NdArray (*)(const NdArray&, double);

PyObject* not_implemented() {
  Py_INCREF(Py_NotImplemented);
  return Py_NotImplemented;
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

// The forward half (left operand owns the operation), then the reflected
// half (right operand owns it) when the forward half declines.
PyObject* arithmetic(PyObject* left, PyObject* right, ArrayBody with_array, NumberBody with_number) {
  return boundary([&]() -> PyObject* {
    ReadBorrow lb;
    const Operand l = borrow_operand(left, lb);
    if (l == Operand::held) {
      const NdArray& x = array_object(left)->value;
      ReadBorrow rb;
      switch (borrow_operand(right, rb)) {
        case Operand::held: return wrap(with_array(x, array_object(right)->value));
        case Operand::written: type_error(kUnsupported);
        case Operand::not_array: break;
      }
      double s;
      if (!as_number(right, &s)) type_error(kUnsupported);
      return wrap(with_number(x, s, false));
    }
    ReadBorrow rb;
    if (borrow_operand(right, rb) != Operand::held) return not_implemented();
    double s;
    // an ndarray on the left reaches this half only while it is being written
    if (l == Operand::written || !as_number(left, &s)) type_error(kUnsupported);
    return wrap(with_number(array_object(right)->value, s, true));
  });
}

}  // namespace

PyObject* ndarray_add(PyObject* l, PyObject* r) { return arithmetic(l, r, ew::add, ew::op::add); }
PyObject* ndarray_sub(PyObject* l, PyObject* r) { return arithmetic(l, r, ew::subtract, ew::op::subtract); }
PyObject* ndarray_mul(PyObject* l, PyObject* r) { return arithmetic(l, r, ew::multiply, ew::op::multiply); }
PyObject* ndarray_truediv(PyObject* l, PyObject* r) { return arithmetic(l, r, ew::divide, ew::op::divide); }

// Forward half only: the base must be a readable ndarray; the modulo is
// ignored.
PyObject* ndarray_pow(PyObject* base, PyObject* exponent, PyObject*) {
  return boundary([&]() -> PyObject* {
    ReadBorrow bb;
    if (borrow_operand(base, bb) != Operand::held) return not_implemented();
    const NdArray& x = array_object(base)->value;
    ReadBorrow eb;
    switch (borrow_operand(exponent, eb)) {
      case Operand::held: return wrap(ew::power(x, array_object(exponent)->value));
      case Operand::written: type_error(kUnsupported);
      case Operand::not_array: break;
    }
    double s;
    if (!as_number(exponent, &s)) type_error(kUnsupported);
    return wrap(ew::op::power(x, s));
  });
}

namespace {

// x compared with `other`: an ndarray (borrowed while the body runs) or a
// number.
NdArray compare(const NdArray& x, PyObject* other, ArrayBody with_array, CompareBody with_number) {
  ReadBorrow ob;
  switch (borrow_operand(other, ob)) {
    case Operand::held: return with_array(x, array_object(other)->value);
    case Operand::written: type_error(kUnsupported);
    case Operand::not_array: break;
  }
  double s;
  if (!as_number(other, &s)) type_error(kUnsupported);
  return with_number(x, s);
}

}  // namespace

PyObject* ndarray_richcompare(PyObject* self, PyObject* other, int op) {
  return boundary([&]() -> PyObject* {
    if (op < Py_LT || op > Py_GE) return not_implemented();
    ReadBorrow sb = read_self(self);
    const NdArray& x = array_object(self)->value;
    switch (op) {
      case Py_LT: return wrap(compare(x, other, ew::less, ew::op::less));
      case Py_LE: return wrap(compare(x, other, ew::less_equal, ew::op::less_equal));
      case Py_EQ: return wrap(compare(x, other, ew::equal, ew::op::equal));
      case Py_NE: return wrap(compare(x, other, ew::not_equal, ew::op::not_equal));
      case Py_GT: return wrap(compare(x, other, ew::greater, ew::op::greater));
      default: return wrap(compare(x, other, ew::greater_equal, ew::op::greater_equal));
    }
  });
}

// Unary minus and abs(): the sign bit flipped or cleared.
PyObject* ndarray_neg(PyObject* self) {
  return boundary([&] {
    ReadBorrow sb = read_self(self);
    return wrap(ew::op::negative(array_object(self)->value));
  });
}

PyObject* ndarray_abs(PyObject* self) {
  return boundary([&] {
    ReadBorrow sb = read_self(self);
    return wrap(ew::op::absolute(array_object(self)->value));
  });
}

}  // namespace trevask
