// Entry points of the shape functions: reshaping, flattening, squeezing, axis
// insertion, permutations, flips, rolls, broadcasting, joins, tiling,
// repetition, splits, resizes, insertion, deletion, and ndarray's diagonal
// and trace. The bodies are in src/shape/.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "py/args.hpp"
#include "py/array_list.hpp"
#include "py/boundary.hpp"
#include "py/entry_points.hpp"
#include "py/objects.hpp"
#include "py/values.hpp"
#include "shape/join.hpp"
#include "shape/layout.hpp"
#include "shape/shape.hpp"

namespace trevask {

namespace {

// split_zq's `indices_or_sections`: a number of sections (an integer), else a
// list of positions, else neither (the whole axis is one piece); never raises.
shape::Cuts read_cuts(PyObject* o) {
  // Starts with every field defaulted; each path below sets `kind` before returning, and reads
  // only the field that matches it.
  shape::Cuts c;
  // An integer that converts to an unsigned value always wins: `3` means three sections, and a
  // list is only tried when this conversion fails.
  if (try_index_u64(o, &c.sections)) {
    c.kind = shape::Cuts::Sections;
    return c;
  }
  // A list of positions such as `[2, 5]` becomes `Indices`; conversion failures of either kind are
  // swallowed, so this function never raises.
  try {
    c.indices = to_i64_list(o);
    c.kind = shape::Cuts::Indices;
    return c;
  } catch (const PyErrorSet&) {
    // The Python error set by the failed conversion is cleared, since a call that returns a result
    // must not leave an exception pending.
    PyErr_Clear();
  } catch (const Error&) {
  }
  // Neither form matched, for example a string: the caller gets `None`, which means the whole axis
  // is one piece.
  c.kind = shape::Cuts::None;
  return c;
}

// ndarray.flatten, ndarray.ravel, ndarray.squeeze: body(self's array) under a
// shared borrow.
PyObject* of_self(PyObject* self, NdArray (*body)(const NdArray&)) {
  return boundary([&] {
    // The shared borrow lives until after `wrap`, so no writer can change self's array while
    // `body` reads it or while the result is wrapped.
    ReadBorrow b = read_self(self);
    return wrap(body(array_object(self)->value));
  });
}

// concatenate and stack (the axis read before the list), hstack, vstack,
// column_stack: the arrays of a list joined.
template <class... Axis>
PyObject* joined(const Params& P, PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                 NdArray (*join)(std::span<const NdArray* const>, Axis...)) {
  return boundary([&] {
    Args a(P, args, nargs, kwnames);
    // Picks the join's form at compile time: hstack, vstack and column_stack take no axis, while
    // concatenate and stack take one as their second argument.
    if constexpr (sizeof...(Axis) == 0) {
      ArrayList list{a[0]};
      return wrap(join(list.arrays));
    } else {
      // The axis is converted before the list, so a bad axis is reported even when the list is bad
      // too; `list` must outlive the `join` call because it holds the arrays.
      const std::uint64_t axis = a.u64(1);
      ArrayList list{a[0]};
      return wrap(join(list.arrays, axis));
    }
  });
}

// Lets `diagonal_method` call `wrap` whatever `R` is: trace's double becomes a Python float, and
// diagonal's array goes through the array `wrap`.
PyObject* wrap(double v) { return py_float(v); }

// ndarray.diagonal and ndarray.trace: body(self's array, offset, axis1,
// axis2).
template <class R>
PyObject* diagonal_method(const Params& P, PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                          R (*body)(const NdArray&, std::int64_t, std::uint64_t, std::uint64_t)) {
  return boundary([&] {
    // Arguments are matched first, then self is borrowed before `offset`, `axis1` and `axis2` are
    // converted.
    Args a(P, args, nargs, kwnames);
    ReadBorrow b = read_self(self);
    const std::int64_t offset = a.i64(0);
    const std::uint64_t axis1 = a.u64(1);
    const std::uint64_t axis2 = a.u64(2);
    return wrap(body(array_object(self)->value, offset, axis1, axis2));
  });
}

}  // namespace

// The joins and ndarray.diagonal, ndarray.trace.
#undef TV_FORM_joined
#undef TV_FORM_diagonal_method
// With these two defines, `TV_DEFINE_FORM_ENTRIES()` defines the entry point of each row whose
// form is `joined` or `diagonal_method`. The `#undef` lines clear any earlier definition of these
// form macros first.
#define TV_FORM_joined TV_DEFINE_ENTRY
#define TV_FORM_diagonal_method TV_DEFINE_ENTRY
TV_DEFINE_FORM_ENTRIES()

// ---------------------------------------------------------------------------
// New shapes

PyObject* fn_reshape(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const Params& P = params_of<fn_reshape>;
  return boundary([&] {
    Args a(P, args, nargs, kwnames);
    const NdArray& src = a.array(0);
    // Lengths are parsed as signed values, so negative entries reach `shape::reshape`, which
    // decides what they mean.
    const SmallVec<std::int64_t> request = parse_lengths<std::int64_t>(a[1], kReshapeForm);
    return wrap(shape::reshape(src, request));
  });
}

PyObject* ndarray_reshape(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const Params& P = params_of<ndarray_reshape>;
  return boundary([&] {
    Args a(P, args, nargs, kwnames);
    // Self stays read-borrowed from before the request is parsed until the reshaped result is
    // wrapped.
    ReadBorrow b = read_self(self);
    const SmallVec<std::int64_t> request = parse_lengths<std::int64_t>(a[0], kReshapeForm);
    return wrap(shape::reshape(array_object(self)->value, request));
  });
}

PyObject* fn_flatten(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const Params& P = params_of<fn_flatten>;
  return boundary([&] {
    Args a(P, args, nargs, kwnames);
    return wrap(shape::flatten(a.array(0)));
  });
}

// Flatten and ravel share `shape::flatten`, so both give the same result.
PyObject* ndarray_flatten(PyObject* self, PyObject*) { return of_self(self, shape::flatten); }

PyObject* ndarray_ravel(PyObject* self, PyObject*) { return of_self(self, shape::flatten); }

PyObject* fn_flatten_full(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const Params& P = params_of<fn_flatten_full>;
  return boundary([&] {
    Args a(P, args, nargs, kwnames);
    const NdArray& src = a.array(0);
    // Only the exact string "F" selects column-major order; any other string, "C" or "A" for
    // example, flattens row-major.
    const bool column_major = a.str(1) == "F";
    return wrap(shape::flatten_full(src, column_major));
  });
}

PyObject* fn_squeeze(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const Params& P = params_of<fn_squeeze>;
  return boundary([&] {
    Args a(P, args, nargs, kwnames);
    return wrap(shape::squeeze(a.array(0)));
  });
}

PyObject* ndarray_squeeze(PyObject* self, PyObject*) { return of_self(self, shape::squeeze); }

PyObject* fn_expand_dims(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const Params& P = params_of<fn_expand_dims>;
  return boundary([&] {
    Args a(P, args, nargs, kwnames);
    const NdArray& src = a.array(0);
    const std::int64_t axis = a.i64(1);
    return wrap(shape::expand_dims(src, axis));
  });
}

// ---------------------------------------------------------------------------
// Permutations, flips, rolls, broadcasting

PyObject* fn_transpose(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const Params& P = params_of<fn_transpose>;
  return boundary([&] {
    Args a(P, args, nargs, kwnames);
    // Every axis is reversed, since only the array argument is read: shape (2, 3, 4) becomes (4,
    // 3, 2).
    return wrap(reverse_axes(a.array(0)));
  });
}

PyObject* fn_swapaxes(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const Params& P = params_of<fn_swapaxes>;
  return boundary([&] {
    Args a(P, args, nargs, kwnames);
    const NdArray& src = a.array(0);
    const std::uint64_t a1 = a.u64(1), a2 = a.u64(2);
    // Both axes arrive unsigned; checking them against the array's dimensions is left to
    // `shape::swapaxes`.
    return wrap(shape::swapaxes(src, a1, a2));
  });
}

PyObject* fn_rot90(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const Params& P = params_of<fn_rot90>;
  return boundary([&] {
    Args a(P, args, nargs, kwnames);
    const NdArray& src = a.array(0);
    const std::int64_t k = a.i64(1);
    return wrap(shape::rot90(src, k));
  });
}

PyObject* fn_flip(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const Params& P = params_of<fn_flip>;
  return boundary([&] {
    Args a(P, args, nargs, kwnames);
    const NdArray& src = a.array(0);
    const std::optional<std::int64_t> axis = a.optional_i64(1);
    return wrap(shape::flip(src, axis));
  });
}

PyObject* fn_roll(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const Params& P = params_of<fn_roll>;
  return boundary([&] {
    Args a(P, args, nargs, kwnames);
    const NdArray& src = a.array(0);
    const std::int64_t shift = a.i64(1);
    const std::optional<std::int64_t> axis = a.optional_i64(2);
    return wrap(shape::roll(src, shift, axis));
  });
}

PyObject* fn_broadcast_to(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const Params& P = params_of<fn_broadcast_to>;
  return boundary([&] {
    Args a(P, args, nargs, kwnames);
    const NdArray& src = a.array(0);
    // The target shape is converted from the second argument, and `shape::broadcast_to` decides
    // whether `src` fits it.
    const Shape lengths = parse_shape_arg(a[1]);
    return wrap(shape::broadcast_to(src, lengths));
  });
}

// ---------------------------------------------------------------------------
// Tiling, repetition (the joins: their rows' entry points, above)

PyObject* fn_tile(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const Params& P = params_of<fn_tile>;
  return boundary([&] {
    Args a(P, args, nargs, kwnames);
    const NdArray& src = a.array(0);
    // One unsigned repetition count per entry of the list; lists of different length from
    // `src.ndim()` are left to `shape::tile`.
    const std::vector<std::uint64_t> reps = a.convert(1, to_u64_list);
    return wrap(shape::tile(src, reps));
  });
}

PyObject* ndarray_repeat(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const Params& P = params_of<ndarray_repeat>;
  return boundary([&] {
    Args a(P, args, nargs, kwnames);
    // Self is borrowed after argument matching but before `repeats` and `axis` are converted, and
    // it stays borrowed through the wrap.
    ReadBorrow b = read_self(self);
    const std::uint64_t repeats = a.u64(0);
    const std::optional<std::int64_t> axis = a.optional_i64(1);
    return wrap(shape::repeat(array_object(self)->value, repeats, axis));
  });
}

// ---------------------------------------------------------------------------
// Splits, resizes, insertion, deletion

PyObject* fn_split_zq(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const Params& P = params_of<fn_split_zq>;
  return boundary([&] {
    Args a(P, args, nargs, kwnames);
    const NdArray& src = a.array(0);
    const std::int64_t axis = a.i64(2);
    // The axis is refused before `indices_or_sections` is looked at.
    const std::size_t k = shape::axis_index(axis, src.ndim());
    // Because `read_cuts` never raises, a value of neither form gives one piece rather than an
    // error.
    const shape::Cuts cuts = read_cuts(a[1]);
    // the list is made at its full length first: a number of pieces it
    // cannot hold is refused before any piece is made
    PyRef list;
    // The index of the next list slot; pieces fill slots 0, 1, 2, … in the order `shape::split`
    // yields them.
    Py_ssize_t next = 0;
    shape::split(
        src, k, cuts, [&](std::size_t count) { list = PyRef::check(PyList_New(static_cast<Py_ssize_t>(count))); },
        [&](NdArray&& piece) {
          // PyList_SetItem steals the wrapped piece's reference, so it is not released here, even
          // when the call fails.
          if (PyList_SetItem(list.get(), next++, wrap(std::move(piece))) < 0) throw PyErrorSet{};
        });
    // Ownership of the filled list passes to the caller.
    return list.release();
  });
}

PyObject* fn_resize_zq(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const Params& P = params_of<fn_resize_zq>;
  return boundary([&] {
    Args a(P, args, nargs, kwnames);
    const NdArray& src = a.array(0);
    const std::vector<std::uint64_t> lengths = a.convert(1, to_u64_list);
    // Builds a Shape from the converted lengths: `[2, 3]` gives a 2 by 3 result.
    return wrap(shape::resize(src, Shape(lengths.data(), lengths.size())));
  });
}

PyObject* ndarray_resize(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const Params& P = params_of<ndarray_resize>;
  return boundary([&] {
    Args a(P, args, nargs, kwnames);
    // An exclusive borrow of self, taken before the new shape is parsed, shuts out every reader
    // and writer while the array is replaced.
    WriteBorrow w = write_self(self);
    Shape lengths = parse_shape_arg(a[0]);
    NdArray& arr = array_object(self)->value;
    // The resized copy replaces self's array in place, so the method returns None instead of a new
    // array.
    arr = shape::resize(arr, std::move(lengths));
    return py_none();
  });
}

PyObject* fn_insert_zq(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const Params& P = params_of<fn_insert_zq>;
  return boundary([&] {
    Args a(P, args, nargs, kwnames);
    const NdArray& src = a.array(0);
    // Positions are signed and values are floats; how they pair up is left to `shape::insert`.
    const std::vector<std::int64_t> indices = a.i64_list(1);
    const std::vector<double> values = a.convert(2, to_f64_list);
    const std::optional<std::int64_t> axis = a.optional_i64(3);
    return wrap(shape::insert(src, indices, values, axis));
  });
}

PyObject* fn_delete_zq(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const Params& P = params_of<fn_delete_zq>;
  return boundary([&] {
    Args a(P, args, nargs, kwnames);
    const NdArray& src = a.array(0);
    const std::vector<std::int64_t> indices = a.i64_list(1);
    const std::optional<std::int64_t> axis = a.optional_i64(2);
    // Without an axis, `axis` is empty, and `shape::erase` decides how the indices apply to the
    // array.
    return wrap(shape::erase(src, indices, axis));
  });
}

}  // namespace trevask
