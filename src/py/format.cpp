// Entry points of the text forms: ndarray's repr and str slots, the eight
// `_format_*` functions and `binary_repr` (bodies in format/).
#include "format/format.hpp"
#include "py/args.hpp"
#include "py/boundary.hpp"
#include "py/entry_points.hpp"
#include "py/last_check.hpp"
#include "py/objects.hpp"

namespace trevask {

namespace {

// Builds the str by decoding the buffer's bytes as UTF-8, with the length from size(); an empty
// buffer passes a literal "" instead of its data pointer. When Python refuses, its exception is
// already set, so PyErrorSet only carries it out.
PyObject* text_to_str(const format::TextBuf& t) {
  PyObject* s = PyUnicode_FromStringAndSize(t.size() ? t.data() : "", static_cast<Py_ssize_t>(t.size()));
  if (!s) throw PyErrorSet{};
  return s;
}

// The `_format_*` functions: the elements' texts in `style`, for str() or for
// repr().
PyObject* format_entry(const Params& P, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                       format::ElementStyle style, bool repr) {
  return boundary([&] {
    Args a(P, args, nargs, kwnames);
    // The elements are formatted with this Interrupt, and the text becomes a str before
    // after_last_check receives it.
    Interrupt interrupt(signal_check());
    return after_last_check(text_to_str(format::format_elements(a.array(0), style, repr, interrupt)));
  });
}

// The str() and repr() forms of a row differ only in the repr flag they pass on; the unnamed
// object parameter is ignored.
PyObject* format_str(const Params& P, PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                     format::ElementStyle style) {
  return format_entry(P, args, nargs, kwnames, style, false);
}

PyObject* format_repr(const Params& P, PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                      format::ElementStyle style) {
  return format_entry(P, args, nargs, kwnames, style, true);
}

}  // namespace

// ---------------------------------------------------------------------------
// ndarray slots

PyObject* ndarray_repr(PyObject* self) {
  return boundary([&] {
    // The shared borrow of self is taken before the value is read and lasts until the text is
    // made.
    ReadBorrow b = read_self(self);
    Interrupt interrupt(signal_check());
    return after_last_check(text_to_str(format::array_repr(array_object(self)->value, interrupt)));
  });
}

PyObject* ndarray_str(PyObject* self) {
  return boundary([&] {
    ReadBorrow b = read_self(self);
    Interrupt interrupt(signal_check());
    return after_last_check(text_to_str(format::array_str(array_object(self)->value, interrupt)));
  });
}

// ---------------------------------------------------------------------------
// The formatting functions of the Python layer

// The eight `_format_*` functions.
#undef TV_FORM_format_str
#undef TV_FORM_format_repr
// The #undef lines let both forms be mapped to TV_DEFINE_ENTRY, so the rows of those forms are
// defined by TV_DEFINE_FORM_ENTRIES here.
#define TV_FORM_format_str TV_DEFINE_ENTRY
#define TV_FORM_format_repr TV_DEFINE_ENTRY
TV_DEFINE_FORM_ENTRIES()

// ---------------------------------------------------------------------------
// binary_repr

PyObject* fn_binary_repr(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const Params& P = params_of<fn_binary_repr>;
  return boundary([&] {
    Args a(P, args, nargs, kwnames);
    const std::int64_t num = a.i64(0);
    std::optional<std::uint64_t> width;
    // width stays empty when the argument is None; num is read as a signed 64-bit integer, and
    // this entry makes no signal check.
    if (a[1] != Py_None) width = a.u64(1);
    return text_to_str(format::binary_repr(num, width));
  });
}

}  // namespace trevask
