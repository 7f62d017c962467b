#include "random/common.hpp"

namespace trevask::rnd {
namespace {

// The unsigned conversion of o, or false with the error discarded.
bool try_u64(PyObject* o, std::uint64_t* v) {
  try {
    *v = to_u64(o);
    return true;
  } catch (const PyErrorSet&) {
    PyErr_Clear();
    return false;
  }
}

}  // namespace

Shape parse_size(PyObject* o) {
  Shape shape;
  if (!o || o == Py_None) return shape;
  std::uint64_t v;
  if (try_u64(o, &v)) {
    shape.push_back(v);
    return shape;
  }
  if (PyTuple_Check(o)) {
    const Py_ssize_t n = PyTuple_Size(o);
    shape.reserve(static_cast<std::size_t>(n));
    for (Py_ssize_t i = 0; i < n; ++i) shape.push_back(to_u64(PyTuple_GetItem(o, i)));
    return shape;
  }
  if (PyList_Check(o)) {
    // Item conversions may run Python code that changes the list.
    for (Py_ssize_t i = 0; i < PyList_Size(o); ++i) {
      PyRef item = PyRef::borrow(PyList_GetItem(o, i));
      shape.push_back(to_u64(item.get()));
    }
    return shape;
  }
  value_error("size must be an integer or tuple");
}

Shape shape_from_args(std::span<PyObject* const> args) {
  Shape shape;
  for (PyObject* o : args) {
    std::uint64_t v;
    if (try_u64(o, &v)) shape.push_back(v);
  }
  return shape;
}

double uniform_scale(double low, double high) {
  if (!(low < high)) value_error("low > high (or equal if exclusive) in uniform distribution");
  double scale = high - low;
  if (!std::isfinite(scale)) value_error("Non-finite range in uniform distribution");
  while (low + scale * 0.9999999999999998 > high) scale = bits_to_double(double_to_bits(scale) - 1);
  return scale;
}

}  // namespace trevask::rnd
