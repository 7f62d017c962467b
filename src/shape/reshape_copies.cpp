// New arrays cut, cycled or edited from one array: split_zq, resize_zq,
// ndarray.resize, insert_zq and delete_zq. Every result is row-major and
// built from one row-major copy of the input with whole-run copies.
#include <algorithm>
#include <cstring>
#include <vector>

#include "core/python.hpp"
#include "shape/layout.hpp"

namespace trevask {
namespace {

// Element i of the result is source element i mod B.
Buffer cyclic(const Buffer& src, std::size_t w) {
  Buffer out = Buffer::uninit(w);
  const std::size_t b = src.size();
  for (std::size_t at = 0; at < w;) {
    const std::size_t c = std::min(b, w - at);
    copy_run(out.data() + at, src.data(), c);
    at += c;
  }
  return out;
}

std::size_t shape_count(std::span<const std::uint64_t> lengths) {
  std::size_t w = 1;
  bool zero = false;
  for (std::uint64_t d : lengths) {
    if (d == 0)
      zero = true;
    else
      w = layout::checked_mul(w, d);
  }
  return zero ? 0 : w;
}

// What the split positions come from.
struct Cuts {
  enum { None, Sections, Indices } kind = None;
  std::uint64_t sections = 0;
  std::vector<std::int64_t> indices;
};

Cuts read_cuts(PyObject* o) {
  Cuts c;
  try {
    c.sections = to_u64(o);
    c.kind = Cuts::Sections;
    return c;
  } catch (const PyErrorSet&) {
    PyErr_Clear();
  }
  try {
    c.indices = to_i64_list(o);
    c.kind = Cuts::Indices;
    return c;
  } catch (const PyErrorSet&) {
    PyErr_Clear();
  } catch (const Error&) {
  }
  c.kind = Cuts::None;
  return c;
}

}  // namespace

PyObject* fn_split_zq(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Params P{"split_zq", {"a", "indices_or_sections", "axis"}, 2};
  return boundary([&] {
    Args a(P, args, nargs, kwnames);
    const NdArray& src = a.array(0);
    const std::int64_t axis = a.given(2) ? a.i64(2) : 0;
    const std::size_t k = layout::axis_index(axis, src.ndim());
    const std::size_t len = src.shape[k];
    const Cuts cuts = read_cuts(a[1]);

    std::vector<std::size_t> bounds{0};
    if (cuts.kind == Cuts::Sections && cuts.sections >= 2) {
      const std::uint64_t n = cuts.sections;
      if (n >= len) {
        for (std::size_t i = 1; i < len; ++i) bounds.push_back(i);
      } else {
        for (std::uint64_t i = 1; i < n; ++i)
          bounds.push_back(static_cast<std::size_t>(static_cast<unsigned __int128>(i) * len / n));
      }
    } else if (cuts.kind == Cuts::Indices) {
      const auto l = static_cast<std::int64_t>(len);
      for (std::int64_t x : cuts.indices) {
        if (x < 0) x += l;
        if (x >= 0 && x <= l) bounds.push_back(static_cast<std::size_t>(x));
      }
    }
    bounds.push_back(len);
    bounds.erase(std::unique(bounds.begin(), bounds.end()), bounds.end());

    const Buffer buf = collect_row_major(src);
    const std::size_t outer = layout::product(src.shape, 0, k);
    const std::size_t inner = layout::product(src.shape, k + 1, src.ndim());
    PyRef list = PyRef::check(PyList_New(0));
    for (std::size_t i = 0; i + 1 < bounds.size(); ++i) {
      const std::size_t s = bounds[i], e = bounds[i + 1];
      const std::size_t span = s < e ? e - s : 0;
      Shape shape(src.shape);
      shape[k] = span;
      Buffer piece = Buffer::uninit(outer * span * inner);
      double* o = piece.data();
      for (std::size_t u = 0; u < outer && span; ++u, o += span * inner)
        copy_run(o, buf.data() + (u * len + s) * inner, span * inner);
      PyRef item = PyRef(wrap(NdArray::from_shape_vec(std::move(shape), std::move(piece))));
      if (PyList_Append(list.get(), item.get()) < 0) throw PyErrorSet{};
    }
    return list.release();
  });
}

PyObject* fn_resize_zq(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Params P{"resize_zq", {"a", "new_shape"}, 2};
  return boundary([&] {
    Args a(P, args, nargs, kwnames);
    const NdArray& src = a.array(0);
    const std::vector<std::uint64_t> lengths = a.convert(1, to_u64_list);
    const std::size_t w = shape_count(lengths);
    if (src.size() == 0 && w > 0) shape_error(ShapeErr::OutOfBounds);
    Shape shape(lengths.data(), lengths.size());
    return wrap(NdArray::from_shape_vec(std::move(shape), w ? cyclic(collect_row_major(src), w) : Buffer()));
  });
}

PyObject* ndarray_resize(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Params P{"resize", {"new_shape"}, 1, "ndarray"};
  return boundary([&] {
    Args a(P, args, nargs, kwnames);
    WriteBorrow w = write_self(self);
    Shape shape = parse_shape_arg(a[0]);
    NdArray& arr = array_object(self)->value;
    const std::size_t count = shape_count(shape.span());
    if (arr.size() == 0 && count > 0) shape_error(ShapeErr::OutOfBounds);
    NdArray next = NdArray::from_shape_vec(std::move(shape), count ? cyclic(collect_row_major(arr), count) : Buffer());
    arr = std::move(next);
    return py_none();
  });
}

PyObject* fn_insert_zq(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Params P{"insert_zq", {"a", "indices", "values", "axis"}, 3};
  return boundary([&] {
    Args a(P, args, nargs, kwnames);
    const NdArray& src = a.array(0);
    const std::vector<std::int64_t> indices = a.i64_list(1);
    const std::vector<double> values = a.convert(2, to_f64_list);
    const bool flat = a.none_or_absent(3);
    const std::int64_t axis = flat ? 0 : a.i64(3);
    const std::size_t nv = values.size();

    if (flat) {
      Buffer in = collect_row_major(src);
      const std::size_t n = in.size();
      if (nv == 0) return wrap(NdArray::vector(std::move(in)));
      std::vector<std::size_t> pos;
      pos.reserve(indices.size());
      const auto sn = static_cast<std::int64_t>(n);
      for (std::int64_t x : indices) {
        std::int64_t q = x < 0 ? x + sn : x;
        if (q < 0 || q > sn) q = sn;
        pos.push_back(static_cast<std::size_t>(q));
      }
      std::sort(pos.begin(), pos.end());
      std::size_t total = layout::checked_mul(pos.size(), nv);
      if (__builtin_add_overflow(total, n, &total)) shape_error(ShapeErr::Overflow);
      checked_count(std::span<const std::size_t>(&total, 1));
      Buffer out = Buffer::uninit(total);
      double* o = out.data();
      std::size_t from = 0;
      for (std::size_t q : pos) {
        copy_run(o, in.data() + from, (q - from));
        o += q - from;
        from = q;
        copy_run(o, values.data(), nv);
        o += nv;
      }
      copy_run(o, in.data() + from, (n - from));
      return wrap(NdArray::vector(std::move(out)));
    }

    const std::size_t k = layout::axis_index(axis, src.ndim());
    const std::size_t len = src.shape[k];
    const std::size_t outer = layout::product(src.shape, 0, k);
    const std::size_t inner = layout::product(src.shape, k + 1, src.ndim());
    std::vector<std::size_t> pos;
    pos.reserve(indices.size());
    const auto sl = static_cast<std::int64_t>(len);
    for (std::int64_t x : indices) {
      std::int64_t q = x < 0 ? x + sl : x;
      if (q < 0 || q > sl) q = sl;
      pos.push_back(static_cast<std::size_t>(q));
    }
    std::sort(pos.begin(), pos.end());
    pos.erase(std::unique(pos.begin(), pos.end()), pos.end());
    const std::size_t m = pos.size();
    if (nv == 0 && m > 0 && outer * inner > 0) value_error("insert_zq requires non-empty values");
    Shape shape(src.shape);
    if (__builtin_add_overflow(len, m, &shape[k])) shape_error(ShapeErr::Overflow);
    const std::size_t count = checked_count(shape);
    Buffer in = collect_row_major(src);
    Buffer out = Buffer::uninit(count);
    double* o = out.data();
    for (std::size_t u = 0; u < outer && count; ++u) {
      std::size_t next_src = 0, pi = 0;
      for (std::size_t p = 0; p < len + m; ++p, o += inner) {
        if (pi < m && pos[pi] == p) {
          ++pi;
          for (std::size_t t = 0; t < inner; ++t) o[t] = values[(u * inner + t) % nv];
        } else {
          copy_run(o, in.data() + (u * len + next_src) * inner, inner);
          ++next_src;
        }
      }
    }
    return wrap(NdArray::from_shape_vec(std::move(shape), std::move(out)));
  });
}

PyObject* fn_delete_zq(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Params P{"delete_zq", {"a", "indices", "axis"}, 2};
  return boundary([&] {
    Args a(P, args, nargs, kwnames);
    const NdArray& src = a.array(0);
    const std::vector<std::int64_t> indices = a.i64_list(1);
    const bool flat = a.none_or_absent(2);
    const std::int64_t axis = flat ? 0 : a.i64(2);

    // positions to drop along a run of length n: out of range means the last
    auto positions = [&](std::size_t n) {
      std::vector<std::size_t> pos;
      const auto sn = static_cast<std::int64_t>(n);
      for (std::int64_t x : indices) {
        std::int64_t q = x < 0 ? x + sn : x;
        if (q < 0 || q > sn - 1) q = sn - 1;
        pos.push_back(static_cast<std::size_t>(q));
      }
      std::sort(pos.begin(), pos.end());
      pos.erase(std::unique(pos.begin(), pos.end()), pos.end());
      return pos;
    };

    if (flat) {
      Buffer in = collect_row_major(src);
      const std::size_t n = in.size();
      if (n == 0 || indices.empty()) return wrap(NdArray::vector(std::move(in)));
      const std::vector<std::size_t> pos = positions(n);
      Buffer out = Buffer::uninit(n - pos.size());
      double* o = out.data();
      std::size_t from = 0;
      for (std::size_t q : pos) {
        copy_run(o, in.data() + from, (q - from));
        o += q - from;
        from = q + 1;
      }
      copy_run(o, in.data() + from, (n - from));
      return wrap(NdArray::vector(std::move(out)));
    }

    const std::size_t k = layout::axis_index(axis, src.ndim());
    const std::size_t len = src.shape[k];
    if (len == 0 || indices.empty())
      return wrap(NdArray::from_shape_vec(Shape(src.shape), collect_row_major(src)));
    const std::vector<std::size_t> pos = positions(len);
    const std::size_t outer = layout::product(src.shape, 0, k);
    const std::size_t inner = layout::product(src.shape, k + 1, src.ndim());
    Shape shape(src.shape);
    shape[k] = len - pos.size();
    Buffer in = collect_row_major(src);
    Buffer out = Buffer::uninit(checked_count(shape));
    double* o = out.data();
    for (std::size_t u = 0; u < outer; ++u) {
      std::size_t pi = 0;
      for (std::size_t p = 0; p < len; ++p) {
        if (pi < pos.size() && pos[pi] == p) {
          ++pi;
          continue;
        }
        copy_run(o, in.data() + (u * len + p) * inner, inner);
        o += inner;
      }
    }
    return wrap(NdArray::from_shape_vec(std::move(shape), std::move(out)));
  });
}

// ---------------------------------------------------------------------------
// ndarray.diagonal and ndarray.trace

namespace {

Buffer extract_diagonal(const NdArray& a, std::int64_t offset, std::uint64_t axis1, std::uint64_t axis2) {
  if (a.ndim() < 2) value_error("diagonal requires at least 2-D array");
  if (axis1 >= a.ndim()) value_error("axis1 out of bounds");
  if (axis2 >= a.ndim()) value_error("axis2 out of bounds");
  const std::size_t d1 = a.shape[axis1], d2 = a.shape[axis2];
  const std::uint64_t mag = offset < 0 ? 0 - static_cast<std::uint64_t>(offset) : static_cast<std::uint64_t>(offset);
  const std::size_t shortest = std::min(d1, d2);
  const std::size_t len = mag >= shortest ? 0 : shortest - mag;
  const std::size_t start1 = offset < 0 ? mag : 0, start2 = offset > 0 ? mag : 0;
  Buffer out = Buffer::uninit(len);
  const double* p = a.first();
  for (std::size_t u = 0; u < len; ++u) {
    std::ptrdiff_t off = static_cast<std::ptrdiff_t>(u + start1) * a.strides[axis1];
    if (axis2 != axis1) off += static_cast<std::ptrdiff_t>(u + start2) * a.strides[axis2];
    out[u] = p[off];
  }
  return out;
}

}  // namespace

PyObject* ndarray_diagonal(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Params P{"diagonal", {"offset", "axis1", "axis2"}, 0, "ndarray"};
  return boundary([&] {
    Args a(P, args, nargs, kwnames);
    ReadBorrow b = read_self(self);
    const std::int64_t offset = a.given(0) ? a.i64(0) : 0;
    const std::uint64_t axis1 = a.given(1) ? a.u64(1) : 0;
    const std::uint64_t axis2 = a.given(2) ? a.u64(2) : 1;
    return wrap(NdArray::vector(extract_diagonal(array_object(self)->value, offset, axis1, axis2)));
  });
}

PyObject* ndarray_trace(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Params P{"trace", {"offset", "axis1", "axis2"}, 0, "ndarray"};
  return boundary([&] {
    Args a(P, args, nargs, kwnames);
    ReadBorrow b = read_self(self);
    const std::int64_t offset = a.given(0) ? a.i64(0) : 0;
    const std::uint64_t axis1 = a.given(1) ? a.u64(1) : 0;
    const std::uint64_t axis2 = a.given(2) ? a.u64(2) : 1;
    const Buffer d = extract_diagonal(array_object(self)->value, offset, axis1, axis2);
    double sum = -0.0;
    for (double v : d) sum += v;
    return py_float(sum);
  });
}

}  // namespace trevask
