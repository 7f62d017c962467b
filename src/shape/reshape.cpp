// New shapes for the same elements: reshape, flattening, squeezing and axis
// insertion.
#include <cstdint>
#include <string>
#include <vector>

#include "py/python.hpp"
#include "py/entry_points.hpp"
#include "shape/layout.hpp"

namespace trevask {

namespace {

// reshape's own shape parser: a tuple, else one integer, else a list.
std::vector<std::int64_t> parse_reshape_arg(PyObject* o) {
  std::vector<std::int64_t> out;
  if (PyTuple_Check(o)) {
    const Py_ssize_t n = PyTuple_Size(o);
    out.reserve(static_cast<std::size_t>(n));
    for (Py_ssize_t i = 0; i < n; ++i) out.push_back(to_i64(PyTuple_GetItem(o, i)));
    return out;
  }
  std::int64_t v;
  if (try_index_i64(o, &v)) {
    out.push_back(v);
    return out;
  }
  if (PyList_Check(o)) {
    for (Py_ssize_t i = 0; i < PyList_Size(o); ++i) {
      PyRef item = PyRef::borrow(PyList_GetItem(o, i));
      out.push_back(to_i64(item.get()));
    }
    return out;
  }
  type_error("Shape must be a tuple, list, or integer");
}

std::string entries_text(const std::vector<std::int64_t>& e) {
  std::string s = "[";
  for (std::size_t i = 0; i < e.size(); ++i) {
    if (i) s += ", ";
    s += std::to_string(e[i]);
  }
  return s + "]";
}

std::int64_t wrapping_mul(std::int64_t a, std::int64_t b) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) * static_cast<std::uint64_t>(b));
}

NdArray reshape_array(const NdArray& a, PyObject* shape_obj) {
  const std::vector<std::int64_t> req = parse_reshape_arg(shape_obj);
  const std::int64_t size = static_cast<std::int64_t>(a.size());
  std::size_t unknown = 0;
  for (std::int64_t e : req) unknown += e == -1;
  if (unknown > 1) value_error("can only specify one unknown dimension");
  std::int64_t known = 1;
  for (std::int64_t e : req) known = wrapping_mul(known, e < 2 ? 1 : e);
  auto cannot = [&]() -> void {
    value_error("cannot reshape array of size " + std::to_string(size) + " into shape " + entries_text(req));
  };
  std::vector<std::int64_t> resolved(req);
  if (unknown == 1) {
    if (known == 0 || size % known != 0) cannot();
    for (std::int64_t& e : resolved) {
      if (e == -1)
        e = size / known;
      else if (e < 1)
        value_error(std::to_string(e) + " is not a valid dimension size");
    }
  } else {
    for (std::int64_t e : resolved)
      if (e < 1) value_error(std::to_string(e) + " is not a valid dimension size");
  }
  std::int64_t product = 1;
  for (std::int64_t e : resolved) product = wrapping_mul(product, e);
  if (product != size) cannot();
  // Exact checks: a negative entry or a count beyond the signed range only
  // arise after wrapping.
  Shape lengths;
  lengths.reserve(resolved.size());
  for (std::int64_t e : resolved) {
    if (e < 0) shape_error(ShapeErr::IncompatibleShape);
    lengths.push_back(static_cast<std::size_t>(e));
  }
  return layout::into_shape(a, std::move(lengths));
}

NdArray squeeze_axes(const NdArray& a) {
  Shape kept;
  for (std::size_t d : a.shape)
    if (d >= 2) kept.push_back(d);
  return layout::into_shape(a, std::move(kept));
}

NdArray flatten_column_major(const NdArray& a) { return NdArray::vector(layout::collect_column_major(a)); }

// A row-major copy of every element, fast for any layout.
NdArray flatten_any(const NdArray& a) {
  if (a.is_row_major()) return row_major_flatten(a);
  Buffer b = Buffer::uninit(a.size());
  gather_row_major(a.first(), a.shape, a.strides, b.data());
  return NdArray::vector(std::move(b));
}

}  // namespace

PyObject* fn_reshape(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Params P{"reshape", {"a", "shape"}, 2};
  return boundary([&] {
    Args a(P, args, nargs, kwnames);
    const NdArray& src = a.array(0);
    return wrap(reshape_array(src, a[1]));
  });
}

PyObject* ndarray_reshape(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Params P{"reshape", {"shape"}, 1, "ndarray"};
  return boundary([&] {
    Args a(P, args, nargs, kwnames);
    ReadBorrow b = read_self(self);
    return wrap(reshape_array(array_object(self)->value, a[0]));
  });
}

PyObject* fn_flatten(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Params P{"flatten", {"a"}, 1};
  return boundary([&] {
    Args a(P, args, nargs, kwnames);
    return wrap(flatten_any(a.array(0)));
  });
}

PyObject* ndarray_flatten(PyObject* self, PyObject*) {
  return boundary([&] {
    ReadBorrow b = read_self(self);
    return wrap(flatten_any(array_object(self)->value));
  });
}

PyObject* ndarray_ravel(PyObject* self, PyObject*) {
  return boundary([&] {
    ReadBorrow b = read_self(self);
    return wrap(flatten_any(array_object(self)->value));
  });
}

PyObject* fn_flatten_full(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Params P{"flatten_full", {"a", "order"}, 1};
  return boundary([&] {
    Args a(P, args, nargs, kwnames);
    const NdArray& src = a.array(0);
    const bool column = a.given(1) && a.str(1) == "F";
    if (column && src.ndim() >= 2) return wrap(flatten_column_major(src));
    return wrap(flatten_any(src));
  });
}

PyObject* fn_squeeze(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Params P{"squeeze", {"a"}, 1};
  return boundary([&] {
    Args a(P, args, nargs, kwnames);
    return wrap(squeeze_axes(a.array(0)));
  });
}

PyObject* ndarray_squeeze(PyObject* self, PyObject*) {
  return boundary([&] {
    ReadBorrow b = read_self(self);
    return wrap(squeeze_axes(array_object(self)->value));
  });
}

PyObject* fn_expand_dims(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Params P{"expand_dims", {"a", "axis"}, 2};
  return boundary([&] {
    Args a(P, args, nargs, kwnames);
    const NdArray& src = a.array(0);
    const std::int64_t axis = a.i64(1);
    const std::size_t pos = layout::axis_index(axis, src.ndim() + 1);  // one of ndim + 1 places
    Shape lengths(src.shape);
    lengths.insert(lengths.begin() + static_cast<std::ptrdiff_t>(pos), 1);
    return wrap(layout::into_shape(src, std::move(lengths)));
  });
}

}  // namespace trevask
