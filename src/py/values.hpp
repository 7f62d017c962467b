// Conversions of single Python objects, without argument notes (`Args` adds
// them to its typed conversions; bodies that convert object-kind parameters
// themselves call these directly): numbers, texts, sequences, shape-like
// arguments, and nested lists to and from elements. Failures throw.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "core/buffer.hpp"
#include "core/errors.hpp"
#include "core/ndarray.hpp"
#include "core/smallvec.hpp"
#include "py/objects.hpp"
#include "py/ref.hpp"

namespace trevask {

// "'<type>' object is not an instance of '<cls>'" ("'None' is not ..." for None).
[[noreturn]] void type_mismatch(PyObject* o, const char* cls);
// The object as an ndarray (no new reference), else the type mismatch.
ArrayObject* to_ndarray(PyObject* o);
double to_f64(PyObject* o);         // the interpreter's float conversion
std::int64_t to_i64(PyObject* o);   // ints, bools, __index__
std::int32_t to_i32(PyObject* o);   // + "out of range integral type conversion attempted"
std::uint64_t to_u64(PyObject* o);  // negative -> the interpreter's OverflowError
bool to_bool(PyObject* o);          // exactly True or False
std::string_view to_str(PyObject* o);  // str or subclass; valid while o lives

// After a conversion of a value to an element failed, where another form of
// the value is tried next: a refusal of the value (TypeError, ValueError, or
// OverflowError for a number beyond the target) is cleared; anything else
// (KeyboardInterrupt, MemoryError, SystemExit, RecursionError, an error of
// the object's own code) says nothing about the value and throws
// PyErrorSet, still set, so it passes on unchanged.
void discard_refusal();

// Sequences (not a str) converted item by item, in iteration order: a str
// raises "Can't extract `str` to `Vec`", a non-sequence the type mismatch
// naming 'Sequence'.
std::vector<std::int64_t> to_i64_list(PyObject* o);
std::vector<std::uint64_t> to_u64_list(PyObject* o);
std::vector<double> to_f64_list(PyObject* o);

inline constexpr const char* kStrNotSequence = "Can't extract `str` to `Vec`";

// The same walk with any item conversion.
template <class T, class Conv>
std::vector<T> to_list(PyObject* o, Conv conv) {
  if (PyUnicode_Check(o)) type_error(kStrNotSequence);
  if (!PySequence_Check(o)) type_mismatch(o, "Sequence");
  const Py_ssize_t n = PySequence_Size(o);
  if (n < 0) throw PyErrorSet{};
  std::vector<T> out;
  out.reserve(static_cast<std::size_t>(n));
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyRef item = PyRef::check(PySequence_GetItem(o, i));
    out.push_back(conv(item.get()));
  }
  return out;
}

// The integer form of an argument that is an integer or else a list (shapes,
// sizes, index keys and key items): the interpreter's integer conversion tried
// on the object whatever its type, so a list subclass with __index__ is that
// integer. False, with the conversion's error discarded, when it does not
// convert; the caller then tries its list form.
bool try_index_i64(PyObject* o, std::int64_t* out);
bool try_index_u64(PyObject* o, std::uint64_t* out);

// Shape-like arguments (shapes, reshape's shape, sizes): the items of a tuple
// (or tuple subclass), else one integer (the integer form tried as
// try_index_* does, its error discarded), else the items of a list (or list
// subclass; read up to its length at the start, items that its conversions
// remove are not read); each item by the integer conversion, whose error ends
// the parse unchanged. Anything else raises the form's refusal. No argument
// note.
struct LengthsForm {
  bool integer_first;  // the integer form tried before the tuple form
  bool none_is_empty;  // None or an absent argument (nullptr): no lengths
  Exc refusal;
  const char* refusal_text;
};
// Shapes of new arrays, broadcast_to, ndarray.resize: unsigned lengths.
inline constexpr LengthsForm kShapeForm{false, false, Exc::TypeError, "Shape must be a tuple or integer"};
// reshape's requested shape: signed lengths (-1: found from the size).
inline constexpr LengthsForm kReshapeForm{false, false, Exc::TypeError, "Shape must be a tuple, list, or integer"};
// The size of random draws: unsigned lengths.
inline constexpr LengthsForm kSizeForm{true, true, Exc::ValueError, "size must be an integer or tuple"};

// T is std::size_t (unsigned conversion) or std::int64_t (signed).
template <class T>
SmallVec<T> parse_lengths(PyObject* o, const LengthsForm& form);
extern template SmallVec<std::size_t> parse_lengths(PyObject*, const LengthsForm&);
extern template SmallVec<std::int64_t> parse_lengths(PyObject*, const LengthsForm&);

inline Shape parse_shape_arg(PyObject* o) { return parse_lengths<std::size_t>(o, kShapeForm); }

// Python data -> elements: a number (0-d) or nested lists of equal shape.
// The conversions both ways report to an Interrupt as they go, which checks
// for signals on the main thread (signal_check()): there Ctrl-C ends one of
// a huge list.
struct FlatData {
  Buffer data;  // row-major
  Shape shape;
};
FlatData python_to_flat_data(PyObject* o);
// The row-major array of python_to_flat_data(o).
NdArray ndarray_from_python(PyObject* o);
// A Python float (no axes) or nested lists of Python floats.
PyObject* array_to_pylist(const double* first, std::span<const std::size_t> shape,
                          std::span<const std::ptrdiff_t> strides);

}  // namespace trevask
