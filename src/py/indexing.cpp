// Entry points of the low-level indexing functions (tuple_getitem,
// getitem_scalar, getitem_multi, setitem_multi, with their key parsing),
// the non-zero positions, take, put, extract and select_zq. The bodies are in
// src/indexing/; item and slice access of ndarray is in
// py/indexing_items.cpp.
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "indexing/indexing.hpp"
#include "indexing/multi.hpp"
#include "py/args.hpp"
#include "py/array_list.hpp"
#include "py/boundary.hpp"
#include "py/entry_points.hpp"
#include "py/last_check.hpp"
#include "py/objects.hpp"
#include "py/values.hpp"

namespace trevask {

namespace {

using indexing::Spec;

// ---------------------------------------------------------------------------
// Keys of tuple_getitem: a list of (start, stop, step) tuples of integers.

std::vector<indexing::Range> parse_ranges(PyObject* o) {
  // Anything but a list is refused. Each item must then be a tuple of exactly three integers, read
  // in start, stop, step order: [(0, 5, 1), (4, -1, -1)] gives two Ranges, while a 2-tuple gives
  // "...but got tuple of length 2". The size is read again on every pass, and the first bad item
  // ends the parse.
  if (!PyList_Check(o)) type_mismatch(o, "list");
  std::vector<indexing::Range> out;
  for (Py_ssize_t i = 0; i < PyList_Size(o); ++i) {
    PyRef item = PyRef::borrow(PyList_GetItem(o, i));
    if (!PyTuple_Check(item.get())) type_mismatch(item.get(), "tuple");
    const Py_ssize_t n = PyTuple_Size(item.get());
    if (n != 3)
      value_error("expected tuple of length 3, but got tuple of length " + std::to_string(n));
    indexing::Range r;
    r.start = to_i64(PyTuple_GetItem(item.get(), 0));
    r.stop = to_i64(PyTuple_GetItem(item.get(), 1));
    r.step = to_i64(PyTuple_GetItem(item.get(), 2));
    out.push_back(r);
  }
  return out;
}

// ---------------------------------------------------------------------------
// Keys of getitem_multi and setitem_multi: a tuple, one item per axis.

std::vector<std::size_t> to_lengths(PyObject* o) { return to_u64_list(o); }

// True for Python's bool and for any object whose type is named exactly "bool", so bool scalars of
// other libraries also count as mask items; the name is compared by length and then by bytes.
bool type_named_bool(PyObject* item) {
  if (PyBool_Check(item)) return true;
  PyRef name = PyRef::check(PyType_GetName(Py_TYPE(item)));
  Py_ssize_t n = 0;
  const char* s = PyUnicode_AsUTF8AndSize(name.get(), &n);
  if (!s) throw PyErrorSet{};
  return n == 4 && std::memcmp(s, "bool", 4) == 0;
}

// A list item: a mask of bools, else integers, else nested list data.
Spec parse_list(PyObject* list, std::int64_t L) {
  Spec sp;
  sp.kind = Spec::List;
  if (PyList_Size(list) == 0) return sp;
  // Mask pass: the list becomes a mask only if every item is bool-named, so [True, False, True]
  // gives positions [0, 2]. A mixed list such as [True, 1] goes on to the integer pass, where True
  // reads as 1.
  bool all_bool = true;
  for (Py_ssize_t i = 0; i < PyList_Size(list); ++i) {
    PyRef item = PyRef::borrow(PyList_GetItem(list, i));
    if (!type_named_bool(item.get())) {
      all_bool = false;
      break;
    }
  }
  if (all_bool) {
    for (Py_ssize_t i = 0; i < PyList_Size(list); ++i) {
      PyRef item = PyRef::borrow(PyList_GetItem(list, i));
      // PyObject_IsTrue returns -1 when the object's truth test raises, and that error is passed
      // on.
      const int t = PyObject_IsTrue(item.get());
      if (t < 0) throw PyErrorSet{};
      if (t) sp.list.push_back(i);
    }
    return sp;
  }
  bool all_int = true;
  for (Py_ssize_t i = 0; i < PyList_Size(list); ++i) {
    PyRef item = PyRef::borrow(PyList_GetItem(list, i));
    // Integer pass: -1 with an error set marks a refusal (a float, a nested list, an overflow).
    // The error is dropped and the whole list is read again as nested data; positions pushed
    // before the refusal do no harm, because the fallback replaces sp.list.
    const long long v = PyLong_AsLongLong(item.get());
    if (v == -1 && PyErr_Occurred()) {
      discard_refusal();
      all_int = false;
      break;
    }
    sp.list.push_back(indexing::plus_len(v, L));
  }
  if (all_int) return sp;
  FlatData fd = python_to_flat_data(list);
  sp.list = indexing::index_values(fd.data.data(), fd.data.size(), L);
  // Nested data of two or more dimensions, such as [[0, 1], [2, 3]], marks the spec as
  // multi-dimensional.
  sp.multi = fd.shape.size() >= 2;
  return sp;
}

// A part that is None takes the caller's default; any other value must convert to a 64-bit
// integer.
std::int64_t slice_part(PyObject* s, const char* name, std::int64_t dflt) {
  PyRef v = PyRef::check(PyObject_GetAttrString(s, name));
  if (v.get() == Py_None) return dflt;
  return to_i64(v.get());
}

Spec parse_item(PyObject* item, std::int64_t L) {
  Spec sp;
  std::int64_t v;
  // The order of the tests matters: integer, then list, then ndarray, then slice, and anything
  // else is refused with its type's name.
  if (!PySlice_Check(item) && try_index_i64(item, &v)) {  // a slice is never an integer
    sp.index = indexing::plus_len(v, L);
    return sp;
  }
  if (PyList_Check(item)) return parse_list(item, L);
  if (is_ndarray(item)) {
    ArrayObject* ao = array_object(item);
    // The index array is read under a shared borrow held until the spec is built; two or more
    // dimensions mark the spec multi.
    ReadBorrow b(ao->access);
    sp.kind = Spec::List;
    sp.list = indexing::index_values(ao->value, L);
    sp.multi = ao->value.ndim() >= 2;
    return sp;
  }
  if (PySlice_Check(item)) {
    sp.kind = Spec::Slice;
    std::int64_t start = slice_part(item, "start", 0);
    std::int64_t stop = slice_part(item, "stop", L);
    sp.step = slice_part(item, "step", 1);
    // Bounds are clamped into [0, L], with negatives counted from the end; the step is kept as
    // given. With L = 5, a start of -2 gives 3, a stop of 7 gives 5, a start of -9 gives 0, and an
    // omitted stop gives 5.
    auto clamp = [&](std::int64_t v) { return v < 0 ? std::max<std::int64_t>(v + L, 0) : std::min(v, L); };
    sp.start = clamp(start);
    sp.stop = clamp(stop);
    return sp;
  }
  PyRef name = PyRef::check(PyType_GetName(Py_TYPE(item)));
  Py_ssize_t n = 0;
  const char* s = PyUnicode_AsUTF8AndSize(name.get(), &n);
  if (!s) throw PyErrorSet{};
  type_error("Unsupported index type: " + std::string(s, static_cast<std::size_t>(n)));
}

// The parsed key, completed with whole-axis slices for missing trailing axes
// (a key longer than `shape` is refused once every item is parsed).
std::vector<Spec> parse_key(PyObject* key, const std::vector<std::size_t>& shape) {
  std::vector<Spec> specs;
  for (Py_ssize_t i = 0; i < PyTuple_Size(key); ++i) {
    const std::size_t k = static_cast<std::size_t>(i);
    // Items beyond shape's axes are parsed against a length of 0.
    const std::int64_t L = k < shape.size() ? static_cast<std::int64_t>(shape[k]) : 0;
    PyRef item = PyRef::borrow(PyTuple_GetItem(key, i));
    specs.push_back(parse_item(item.get(), L));
  }
  indexing::complete_key(specs, shape);
  return specs;
}

// setitem_multi's value: a number, else True or False.
double assigned_value(PyObject* value) {
  // A result of -1.0 with an error set tells a refusal apart from a real -1.0. Only then are the
  // True and False singletons tried, and anything else is refused.
  double v = PyFloat_AsDouble(value);
  if (v == -1.0 && PyErr_Occurred()) {
    discard_refusal();
    if (value == Py_True)
      v = 1.0;
    else if (value == Py_False)
      v = 0.0;
    else
      type_error("Unsupported value type for assignment");
  }
  return v;
}

// One Python list of ints per axis, checking for signals as it goes and
// once more when they are made.
PyObject* index_lists(const std::vector<std::vector<std::size_t>>& idx) {
  PyRef out = PyRef::check(PyList_New(static_cast<Py_ssize_t>(idx.size())));
  Interrupt interrupt(signal_check());
  Meter meter(interrupt);
  for (std::size_t k = 0; k < idx.size(); ++k) {
    PyRef lst = PyRef::check(PyList_New(static_cast<Py_ssize_t>(idx[k].size())));
    // in_blocks fills each axis's list a block at a time through the one shared Meter.
    in_blocks(idx[k].size(), meter, [&](std::size_t b, std::size_t e) {
      for (std::size_t j = b; j < e; ++j) {
        PyObject* v = PyLong_FromSize_t(idx[k][j]);
        if (!v) throw PyErrorSet{};
        // PyList_SetItem takes over v's reference, so nothing here releases it. If a later
        // conversion throws, the half-filled list is dropped along with its empty slots.
        PyList_SetItem(lst.get(), static_cast<Py_ssize_t>(j), v);
      }
    });
    // release hands lst's reference to out, which owns it from then on.
    PyList_SetItem(out.get(), static_cast<Py_ssize_t>(k), lst.release());
  }
  return after_last_check(out.release());
}

// A converter for a.convert: it refuses anything but a list and returns the argument itself.
PyObject* check_list(PyObject* o) {
  if (!PyList_Check(o)) type_mismatch(o, "list");
  return o;
}

}  // namespace

// ---------------------------------------------------------------------------
// Block, scalar and multi-index reads and writes

PyObject* fn_tuple_getitem(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const Params& P = params_of<fn_tuple_getitem>;
  return boundary([&] {
    Args a(P, args, nargs, kwnames);
    const NdArray& src = a.array(0);
    // The ranges are checked here only for their form; their values go to read_block as given,
    // negatives included.
    const std::vector<indexing::Range> ranges = parse_ranges(a[1]);
    return wrap(indexing::read_block(src, ranges));
  });
}

PyObject* fn_getitem_scalar(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const Params& P = params_of<fn_getitem_scalar>;
  return boundary([&] {
    Args a(P, args, nargs, kwnames);
    const NdArray& src = a.array(0);
    // The indices arrive as a list of signed 64-bit integers, and the element comes back as a
    // Python float.
    const std::vector<std::int64_t> indices = a.i64_list(1);
    return py_float(indexing::read_scalar(src, indices));
  });
}

PyObject* fn_getitem_multi(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const Params& P = params_of<fn_getitem_multi>;
  return boundary([&] {
    Args a(P, args, nargs, kwnames);
    const NdArray& src = a.array(0);
    PyObject* key = a[1];
    // The key and the shape argument are both checked before any key item is converted.
    if (!PyTuple_Check(key)) type_mismatch(key, "tuple");
    const std::vector<std::size_t> shape = a.convert(2, to_lengths);
    indexing::require_shape(shape, src.shape);  // before the key is parsed
    std::vector<Spec> specs = parse_key(key, shape);
    return wrap(indexing::get_items(src, specs));
  });
}

PyObject* fn_setitem_multi(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const Params& P = params_of<fn_setitem_multi>;
  return boundary([&] {
    Args a(P, args, nargs, kwnames);
    ArrayObject* ao = a.convert(0, to_ndarray);
    PyObject* key = a[1];
    if (!PyTuple_Check(key)) type_mismatch(key, "tuple");
    const std::vector<std::size_t> shape = a.convert(2, to_lengths);
    indexing::require_shape(shape, ao->value.shape);  // before the key is parsed
    std::vector<Spec> specs = parse_key(key, shape);
    // Each spec goes through indexing::expand only once the whole key is parsed, and before the
    // value is converted.
    for (Spec& sp : specs) indexing::expand(sp);
    const double v = assigned_value(a[3]);
    // Borrowed only now: parsing the key may have run Python code (and the
    // body checks the shape again).
    WriteBorrow w(ao->access);
    indexing::set_items(ao->value, shape, specs, v);
    return py_none();
  });
}

// ---------------------------------------------------------------------------
// Positions of non-zero elements

PyObject* fn_nonzero(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const Params& P = params_of<fn_nonzero>;
  return boundary([&] {
    Args a(P, args, nargs, kwnames);
    // The positions come back as one list of ints per axis, built by index_lists.
    return index_lists(indexing::nonzero(a.array(0)));
  });
}

PyObject* ndarray_nonzero(PyObject* self, PyObject*) {
  return boundary([&] {
    // The method form holds a shared borrow of self while the positions are found and the lists
    // are built.
    ReadBorrow b = read_self(self);
    return index_lists(indexing::nonzero(array_object(self)->value));
  });
}

PyObject* fn_nonzero_arrs(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const Params& P = params_of<fn_nonzero_arrs>;
  return boundary([&] {
    Args a(P, args, nargs, kwnames);
    PyRef list = PyRef::check(PyList_New(0));
    // Each positions array is wrapped and appended as it is produced; if one fails, the list is
    // dropped along with what it holds.
    indexing::nonzero_arrays(a.array(0),
                             [&](NdArray&& positions) { append_wrapped(list.get(), std::move(positions)); });
    return list.release();
  });
}

PyObject* fn_argwhere(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const Params& P = params_of<fn_argwhere>;
  return boundary([&] {
    Args a(P, args, nargs, kwnames);
    return wrap(indexing::argwhere(a.array(0)));
  });
}

PyObject* fn_flatnonzero(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const Params& P = params_of<fn_flatnonzero>;
  return boundary([&] {
    Args a(P, args, nargs, kwnames);
    return wrap(indexing::flatnonzero(a.array(0)));
  });
}

// ---------------------------------------------------------------------------
// take, put, extract, select_zq

PyObject* ndarray_take(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const Params& P = params_of<ndarray_take>;
  return boundary([&] {
    Args a(P, args, nargs, kwnames);
    // The arguments are matched before self is borrowed; self's shared borrow then lasts through
    // take.
    ReadBorrow b = read_self(self);
    const NdArray& indices = a.array(0);
    const std::optional<std::int64_t> axis = a.optional_i64(1);
    return wrap(indexing::take(array_object(self)->value, indices, axis));
  });
}

PyObject* ndarray_put(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const Params& P = params_of<ndarray_put>;
  return boundary([&] {
    Args a(P, args, nargs, kwnames);
    // self's write borrow is taken before the index and value arrays are read from the arguments.
    WriteBorrow w = write_self(self);
    const NdArray& indices = a.array(0);
    const NdArray& values = a.array(1);
    indexing::put(array_object(self)->value, indices, values);
    return py_none();
  });
}

PyObject* fn_extract(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const Params& P = params_of<fn_extract>;
  return boundary([&] {
    Args a(P, args, nargs, kwnames);
    const NdArray& cond = a.array(0);
    const NdArray& src = a.array(1);
    return wrap(indexing::extract(cond, src));
  });
}

PyObject* fn_select_zq(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const Params& P = params_of<fn_select_zq>;
  return boundary([&] {
    Args a(P, args, nargs, kwnames);
    PyObject* conds = a.convert(0, check_list);
    PyObject* choices = a.convert(1, check_list);
    // fallback is converted before the lengths of the lists are looked at.
    const double fallback = a.f64(2);
    // The lists' lengths are checked before any item is converted.
    const Py_ssize_t nc = PyList_Size(conds), nch = PyList_Size(choices);
    if (nc == 0) value_error("condlist must not be empty");
    if (nc != nch) value_error("condlist and choicelist must have the same length");
    // ArrayList collects the arrays of both lists. The first nc are taken as conditions and the
    // rest as choices: with 2 conditions and 2 choices, all holds 4, first(2) gives the conditions
    // and subspan(2) gives the choices.
    ArrayList items{conds, choices};
    const std::span<const NdArray* const> all(items.arrays);
    const auto pairs = static_cast<std::size_t>(nc);
    return wrap(indexing::select(all.first(pairs), all.subspan(pairs), fallback));
  });
}

}  // namespace trevask
