// Entry points of the file functions: NPY files, NPZ archives, delimited
// text and raw bytes (bodies in io/). The file functions run without the
// interpreter lock (release_lock_for(Work::file, ...)), checking for signals;
// their array arguments stay borrowed throughout.
#include <optional>
#include <string>
#include <string_view>

#include "io/io.hpp"
#include "py/args.hpp"
#include "py/boundary.hpp"
#include "py/entry_points.hpp"
#include "py/objects.hpp"
#include "py/values.hpp"

namespace trevask {

namespace {

// The file functions let go of the interpreter lock (release_lock_for).
constexpr bool kFile = release_lock_for(Work::file, 0);

// Parameter i as a path: a str (note on failure), encoded like Python's own
// open() (file-system encoding, surrogateescape). NUL bytes are kept here and
// refused when the file is opened.
std::string path_arg(Args& a, int i) {
  return a.convert(i, [](PyObject* o) {
    if (!PyUnicode_Check(o)) type_mismatch(o, "str");
    PyRef b = PyRef::check(PyUnicode_EncodeFSDefault(o));
    char* s = nullptr;
    Py_ssize_t n = 0;
    if (PyBytes_AsStringAndSize(b.get(), &s, &n) < 0) throw PyErrorSet{};
    return std::string(s, static_cast<std::size_t>(n));
  });
}

// savez_npz's members, read from the two lists one at a time: item i of
// `arrays` must be an ndarray (borrowed for reading until the next item is
// asked for), item i of `names` a str. The save runs without the interpreter
// lock; each item is read with it taken back.
class ListMembers final : public io::NpzMembers {
 public:
  ListMembers(PyObject* arrays, PyObject* names) : arrays_(arrays), names_(names) {}

  bool get(std::size_t i, std::string_view* name, const NdArray** array) override {
    LockBack locked;
    hold_.reset();
    const auto k = static_cast<Py_ssize_t>(i);
    if (k >= PyList_Size(arrays_) || k >= PyList_Size(names_)) return false;
    item_ = PyRef::borrow(PyList_GetItem(arrays_, k));
    ArrayObject* ao = to_ndarray(item_.get());
    hold_ = ReadBorrow(ao->access);
    name_ = PyRef::borrow(PyList_GetItem(names_, k));
    *name = to_str(name_.get());
    *array = &ao->value;
    return true;
  }

 private:
  PyObject* arrays_;
  PyObject* names_;
  PyRef item_, name_;
  ReadBorrow hold_;  // declared after item_: released first
};

}  // namespace

PyObject* fn_save_npy(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const Params& P = params_of<fn_save_npy>;
  return boundary([&] {
    Args a(P, args, nargs, kwnames);
    const std::string path = path_arg(a, 0);
    const NdArray& x = a.array(1);
    unlocked(kFile, [&](Interrupt& interrupt) { return io::save_npy(path, x, interrupt); });
    return py_none();
  });
}

PyObject* fn_load_npy(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const Params& P = params_of<fn_load_npy>;
  return boundary([&] {
    Args a(P, args, nargs, kwnames);
    const std::string path = path_arg(a, 0);
    return wrap(unlocked(kFile, [&](Interrupt& interrupt) { return io::load_npy(path, interrupt); }));
  });
}

PyObject* fn_save_text(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const Params& P = params_of<fn_save_text>;
  return boundary([&] {
    Args a(P, args, nargs, kwnames);
    const std::string path = path_arg(a, 0);
    const NdArray& x = a.array(1);
    const std::string_view fmt = a.str(2);
    const std::string_view delimiter = a.str(3);
    unlocked(kFile, [&](Interrupt& interrupt) { return io::save_text(path, x, fmt, delimiter, interrupt); });
    return py_none();
  });
}

PyObject* fn_load_text(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const Params& P = params_of<fn_load_text>;
  return boundary([&] {
    Args a(P, args, nargs, kwnames);
    const std::string path = path_arg(a, 0);
    std::optional<std::string_view> delimiter;
    if (!a.none_or_absent(1)) delimiter = a.str(1);
    const std::uint64_t skiprows = a.u64(2);
    return wrap(
        unlocked(kFile, [&](Interrupt& interrupt) { return io::load_text(path, delimiter, skiprows, interrupt); }));
  });
}

PyObject* fn_bytes_to_floats(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const Params& P = params_of<fn_bytes_to_floats>;
  return boundary([&] {
    Args a(P, args, nargs, kwnames);
    PyObject* obj = a.convert(0, [](PyObject* o) {
      if (!PyBytes_Check(o)) type_mismatch(o, "bytes");
      return o;
    });
    char* s = nullptr;
    Py_ssize_t len = 0;
    if (PyBytes_AsStringAndSize(obj, &s, &len) < 0) throw PyErrorSet{};
    std::optional<std::int64_t> count;
    if (a.given(1)) count = a.i64(1);
    return wrap(io::bytes_to_floats({s, static_cast<std::size_t>(len)}, count));
  });
}

PyObject* fn_savez_npz(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const Params& P = params_of<fn_savez_npz>;
  return boundary([&] {
    Args a(P, args, nargs, kwnames);
    const std::string path = path_arg(a, 0);
    PyObject* arrays = a[1];
    PyObject* names = a[2];
    if (!PyList_Check(arrays)) type_mismatch(arrays, "list");
    if (!PyList_Check(names)) type_mismatch(names, "list");
    const auto count = [](PyObject* list) { return static_cast<std::size_t>(PyList_Size(list)); };
    const std::size_t n_arrays = count(arrays), n_names = count(names);
    ListMembers members(arrays, names);
    unlocked(kFile, [&](Interrupt& interrupt) { return io::save_npz(path, n_arrays, n_names, members, interrupt); });
    return py_none();
  });
}

PyObject* fn_load_npz(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const Params& P = params_of<fn_load_npz>;
  return boundary([&] {
    Args a(P, args, nargs, kwnames);
    const std::string path = path_arg(a, 0);
    std::vector<io::NamedArray> items =
        unlocked(kFile, [&](Interrupt& interrupt) { return io::load_npz(path, interrupt); });
    PyRef list = PyRef::check(PyList_New(static_cast<Py_ssize_t>(items.size())));
    for (std::size_t i = 0; i < items.size(); ++i) {
      PyRef name = PyRef::check(
          PyUnicode_FromStringAndSize(items[i].name.data(), static_cast<Py_ssize_t>(items[i].name.size())));
      PyRef arr = PyRef::check(wrap(std::move(items[i].array)));
      PyObject* t = PyTuple_Pack(2, name.get(), arr.get());
      if (!t) throw PyErrorSet{};
      PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), t);
    }
    return list.release();
  });
}

}  // namespace trevask
