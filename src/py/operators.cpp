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

// Whether the float conversion of `o` runs no Python code: a float (of any
// class: its value is read directly), an int of the built-in class or a bool.
bool converts_without_code(PyObject* o) { return PyFloat_Check(o) || PyLong_CheckExact(o) || PyBool_Check(o); }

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
// half (right operand owns it) when the forward half declines. The arrays
// are read without borrows (peek_operand) unless the other operand's float
// conversion may run Python code: then the array is borrowed before it.
PyObject* arithmetic(PyObject* left, PyObject* right, ArrayBody with_array, NumberBody with_number) {
  return boundary([&]() -> PyObject* {
    const Operand l = peek_operand(left);
    if (l == Operand::held) {
      const NdArray& x = array_object(left)->value;
      switch (peek_operand(right)) {
        case Operand::held: return wrap_made([&] { return with_array(x, array_object(right)->value); });
        case Operand::written: type_error(kUnsupported);
        case Operand::not_array: break;
      }
      ReadBorrow lb;
      if (!converts_without_code(right)) lb = ReadBorrow(array_object(left)->access);
      double s;
      if (!as_number(right, &s)) type_error(kUnsupported);
      return wrap_made([&] { return with_number(x, s, false); });
    }
    if (peek_operand(right) != Operand::held) return not_implemented();
    ReadBorrow rb;
    if (!converts_without_code(left)) rb = ReadBorrow(array_object(right)->access);
    double s;
    // an ndarray on the left reaches this half only while it is being written
    if (l == Operand::written || !as_number(left, &s)) type_error(kUnsupported);
    return wrap_made([&] { return with_number(array_object(right)->value, s, true); });
  });
}

}  // namespace

PyObject* ndarray_add(PyObject* l, PyObject* r) { return arithmetic(l, r, elementwise::add, elementwise::op::add); }
PyObject* ndarray_sub(PyObject* l, PyObject* r) { return arithmetic(l, r, elementwise::subtract, elementwise::op::subtract); }
PyObject* ndarray_mul(PyObject* l, PyObject* r) { return arithmetic(l, r, elementwise::multiply, elementwise::op::multiply); }
PyObject* ndarray_truediv(PyObject* l, PyObject* r) { return arithmetic(l, r, elementwise::divide, elementwise::op::divide); }

// Forward half only: the base must be a readable ndarray; the modulo is
// ignored.
PyObject* ndarray_pow(PyObject* base, PyObject* exponent, PyObject*) {
  return boundary([&]() -> PyObject* {
    if (peek_operand(base) != Operand::held) return not_implemented();
    const NdArray& x = array_object(base)->value;
    switch (peek_operand(exponent)) {
      case Operand::held: return wrap_made([&] { return elementwise::power(x, array_object(exponent)->value); });
      case Operand::written: type_error(kUnsupported);
      case Operand::not_array: break;
    }
    ReadBorrow bb;
    if (!converts_without_code(exponent)) bb = ReadBorrow(array_object(base)->access);
    double s;
    if (!as_number(exponent, &s)) type_error(kUnsupported);
    return wrap_made([&] { return elementwise::op::power(x, s); });
  });
}

namespace {

// x (self, read as the caller says) compared with `other`: an ndarray or a
// number.
NdArray compare(const NdArray& x, PyObject* other, ArrayBody with_array, CompareBody with_number) {
  switch (peek_operand(other)) {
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
    // self is borrowed when converting `other` may run Python code, else read
    // as peek_operand reads
    ReadBorrow sb;
    if (peek_operand(other) == Operand::not_array && !converts_without_code(other))
      sb = read_self(self);
    else
      peek_self(self);
    const NdArray& x = array_object(self)->value;
    switch (op) {
      case Py_LT: return wrap_made([&] { return compare(x, other, elementwise::less, elementwise::op::less); });
      case Py_LE: return wrap_made([&] { return compare(x, other, elementwise::less_equal, elementwise::op::less_equal); });
      case Py_EQ: return wrap_made([&] { return compare(x, other, elementwise::equal, elementwise::op::equal); });
      case Py_NE: return wrap_made([&] { return compare(x, other, elementwise::not_equal, elementwise::op::not_equal); });
      case Py_GT: return wrap_made([&] { return compare(x, other, elementwise::greater, elementwise::op::greater); });
      default: return wrap_made([&] { return compare(x, other, elementwise::greater_equal, elementwise::op::greater_equal); });
    }
  });
}

// Unary minus and abs(): the sign bit flipped or cleared.
// Self is read as peek_operand reads (no Python code runs until the body ends).
PyObject* ndarray_neg(PyObject* self) {
  return boundary([&] {
    peek_self(self);
    return wrap_made([&] { return elementwise::op::negative(array_object(self)->value); });
  });
}

PyObject* ndarray_abs(PyObject* self) {
  return boundary([&] {
    peek_self(self);
    return wrap_made([&] { return elementwise::op::absolute(array_object(self)->value); });
  });
}

}  // namespace trevask
