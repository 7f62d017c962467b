// New arrays cut, cycled or edited from one array: split_zq, resize_zq,
// ndarray.resize, insert_zq and delete_zq. Every result is row-major and
// built from one row-major copy of the input with whole-run copies.
#include <algorithm>
#include <cstring>
#include <vector>

#include "core/pool.hpp"
#include "py/entry_points.hpp"
#include "py/python.hpp"
#include "shape/layout.hpp"

namespace trevask {
namespace {

// w elements: element i of the result is element i mod B of `a` in
// row-major order (B its element count, not 0).
Buffer cyclic(const NdArray& a, std::size_t w) {
  Buffer keep;
  const double* src = row_major_data(a, keep);
  const std::size_t b = a.size();
  Buffer out = Buffer::uninit(w);
  double* o = out.data();
  pool::parallel_for(w, pool::piece_grain(w, w), [&](std::size_t lo, std::size_t hi) {
    for (std::size_t at = lo, j = lo % b; at < hi; j = 0) {
      const std::size_t c = std::min(b - j, hi - at);
      copy_run(o + at, src + j, c);
      at += c;
    }
  });
  return out;
}

std::size_t shape_count(std::span<const std::uint64_t> lengths) {
  std::size_t w = 1;
  bool zero = false;
  for (std::uint64_t d : lengths) {
    if (d == 0)
      zero = true;
    else
      w = checked_mul(w, d);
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
  if (try_index_u64(o, &c.sections)) {
    c.kind = Cuts::Sections;
    return c;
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

    // Each piece is a strided copy of its part of the source, in any layout.
    // From a large source, the pieces are made first and many small ones
    // copied side by side on the pool (a large one splits its own copy).
    const Strides& st = src.strides;
    const std::size_t n = bounds.size() - 1;
    auto make_piece = [&](std::size_t i) {
      Shape shape(src.shape);
      shape[k] = bounds[i] < bounds[i + 1] ? bounds[i + 1] - bounds[i] : 0;
      return NdArray::uninit(std::move(shape));
    };
    auto fill_piece = [&](std::size_t i, NdArray& piece) {
      if (piece.size())
        copy_strided(piece.first(), piece.strides, src.first() + static_cast<std::ptrdiff_t>(bounds[i]) * st[k], st,
                     piece.shape);
    };
    PyRef list = PyRef::check(PyList_New(0));
    auto append = [&](NdArray&& piece) {
      PyRef item = PyRef(wrap(std::move(piece)));
      if (PyList_Append(list.get(), item.get()) < 0) throw PyErrorSet{};
    };
    if (src.size() < pool::kPieceSerialBelow) {
      for (std::size_t i = 0; i < n; ++i) {
        NdArray piece = make_piece(i);
        fill_piece(i, piece);
        append(std::move(piece));
      }
    } else {
      std::vector<NdArray> pieces;
      pieces.reserve(n);
      std::size_t total = 0, largest = 0;
      for (std::size_t i = 0; i < n; ++i) {
        pieces.push_back(make_piece(i));
        total += pieces.back().size();
        largest = std::max(largest, pieces.back().size());
      }
      auto fill = [&](std::size_t lo, std::size_t hi) {
        for (std::size_t i = lo; i < hi; ++i) fill_piece(i, pieces[i]);
      };
      if (largest < pool::kPieceSerialBelow)
        pool::parallel_for(n, pool::piece_grain(n, total), fill);
      else
        fill(0, n);
      for (NdArray& piece : pieces) append(std::move(piece));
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
    return wrap(NdArray::from_shape_vec(std::move(shape), w ? cyclic(src, w) : Buffer()));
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
    NdArray next = NdArray::from_shape_vec(std::move(shape), count ? cyclic(arr, count) : Buffer());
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

    // positions to insert before along a run of length n, sorted: out of
    // range means the end
    auto positions = [&](std::size_t n) {
      std::vector<std::size_t> pos;
      pos.reserve(indices.size());
      const auto sn = static_cast<std::int64_t>(n);
      for (std::int64_t x : indices) {
        std::int64_t q = x < 0 ? x + sn : x;
        if (q < 0 || q > sn) q = sn;
        pos.push_back(static_cast<std::size_t>(q));
      }
      std::sort(pos.begin(), pos.end());
      return pos;
    };

    if (flat) {
      if (nv == 0) return wrap(NdArray::vector(collect_row_major(src)));
      const std::size_t n = src.size();
      const std::vector<std::size_t> pos = positions(n);
      const std::size_t total = checked_add(checked_mul(pos.size(), nv), n);
      Buffer keep;
      const double* in = row_major_data(src, keep);
      Buffer out = Buffer::uninit(total);
      double* o = out.data();
      // Run t of the source, [pos[t - 1], pos[t]), lands after t copies of
      // the values, which follow it unless it is the last.
      const std::size_t runs = pos.size() + 1;
      pool::parallel_for(runs, pool::piece_grain(runs, total), [&](std::size_t lo, std::size_t hi) {
        for (std::size_t t = lo; t < hi; ++t) {
          const std::size_t from = t ? pos[t - 1] : 0, to = t < pos.size() ? pos[t] : n;
          double* d = o + from + t * nv;
          copy_run(d, in + from, to - from);
          if (t < pos.size()) copy_run(d + (to - from), values.data(), nv);
        }
      });
      return wrap(NdArray::vector(std::move(out)));
    }

    const std::size_t k = layout::axis_index(axis, src.ndim());
    const std::size_t len = src.shape[k];
    const std::size_t outer = layout::product(src.shape, 0, k);
    const std::size_t inner = layout::product(src.shape, k + 1, src.ndim());
    std::vector<std::size_t> pos = positions(len);
    pos.erase(std::unique(pos.begin(), pos.end()), pos.end());
    const std::size_t m = pos.size();
    if (nv == 0 && m > 0 && outer * inner > 0) value_error("insert_zq requires non-empty values");
    Shape shape(src.shape);
    shape[k] = checked_add(len, m);
    const std::size_t count = checked_count(shape);
    Buffer keep;
    const double* in = row_major_data(src, keep);
    Buffer out = Buffer::uninit(count);
    double* o = out.data();
    if (count)
      pool::parallel_for(outer, pool::piece_grain(outer, count), [&](std::size_t lo, std::size_t hi) {
        for (std::size_t u = lo; u < hi; ++u) {
          double* d = o + u * (len + m) * inner;
          std::size_t next_src = 0, pi = 0;
          for (std::size_t p = 0; p < len + m; ++p, d += inner) {
            if (pi < m && pos[pi] == p) {
              ++pi;
              for (std::size_t t = 0; t < inner; ++t) d[t] = values[(u * inner + t) % nv];
            } else {
              copy_run(d, in + (u * len + next_src) * inner, inner);
              ++next_src;
            }
          }
        }
      });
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
      const std::size_t n = src.size();
      if (n == 0 || indices.empty()) return wrap(NdArray::vector(collect_row_major(src)));
      const std::vector<std::size_t> pos = positions(n);
      Buffer keep;
      const double* in = row_major_data(src, keep);
      Buffer out = Buffer::uninit(n - pos.size());
      double* o = out.data();
      // Run t of the source lies between the dropped positions t - 1 and t
      // and moves back by t.
      const std::size_t runs = pos.size() + 1;
      pool::parallel_for(runs, pool::piece_grain(runs, n), [&](std::size_t lo, std::size_t hi) {
        for (std::size_t t = lo; t < hi; ++t) {
          const std::size_t from = t ? pos[t - 1] + 1 : 0, to = t < pos.size() ? pos[t] : n;
          copy_run(o + (from - t), in + from, to - from);
        }
      });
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
    Buffer keep;
    const double* in = row_major_data(src, keep);
    const std::size_t count = checked_count(shape);
    if (count == 0) return wrap(NdArray::from_shape_vec(std::move(shape), Buffer()));  // nothing to copy
    Buffer out = Buffer::uninit(count);
    double* o = out.data();
    const std::size_t kept = shape[k];
    pool::parallel_for(outer, pool::piece_grain(outer, count), [&](std::size_t lo, std::size_t hi) {
      for (std::size_t u = lo; u < hi; ++u) {
        double* d = o + u * kept * inner;
        std::size_t pi = 0;
        for (std::size_t p = 0; p < len; ++p) {
          if (pi < pos.size() && pos[pi] == p) {
            ++pi;
            continue;
          }
          copy_run(d, in + (u * len + p) * inner, inner);
          d += inner;
        }
      }
    });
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
  // Every other axis is held at index 0: an array without elements (an empty axis
  // outside the plane) has no diagonal elements to read.
  const std::size_t len = a.size() == 0 || mag >= shortest ? 0 : shortest - mag;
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
