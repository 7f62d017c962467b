// Raw bytes to floats.
#include <cstring>

#include "py/python.hpp"
#include "py/entry_points.hpp"
#include "io/npy.hpp"

namespace trevask {

PyObject* fn_bytes_to_floats(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Params P{"bytes_to_floats", {"bytes", "count"}, 1};
  return boundary([&] {
    Args a(P, args, nargs, kwnames);
    PyObject* obj = a.convert(0, [](PyObject* o) {
      if (!PyBytes_Check(o)) type_mismatch(o, "bytes");
      return o;
    });
    char* s = nullptr;
    Py_ssize_t len = 0;
    if (PyBytes_AsStringAndSize(obj, &s, &len) < 0) throw PyErrorSet{};
    std::size_t m = static_cast<std::size_t>(len) / 8;
    if (a.given(1)) {
      const std::int64_t c = a.i64(1);
      if (c >= 0 && static_cast<std::uint64_t>(c) < m) m = static_cast<std::size_t>(c);
    }
    Buffer b = Buffer::uninit(m);
    io::le_to_doubles(s, b.data(), m);
    return wrap(NdArray::vector(std::move(b)));
  });
}

}  // namespace trevask
