// Arrays built from arrays: concatenate, stack, hstack, vstack,
// column_stack, tile and ndarray.repeat.
//
// Joins keep the memory order of the container's concatenation: joined along
// axis 0 the result is row-major, along the last axis (two or more axes)
// column-major, along an axis in between that axis is slowest and the others
// are row-major among themselves.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/pool.hpp"
#include "core/strided.hpp"
#include "shape/join.hpp"

namespace trevask {
namespace shape {

Strides join_strides(std::span<const std::size_t> shape, std::size_t k) {
  const std::size_t n = shape.size();
  if (k == 0 || n < 2) return row_major_strides(shape);
  Strides st(n, 0);
  std::ptrdiff_t s = 1;
  if (k == n - 1) {  // column-major: first axis fastest
    for (std::size_t i = 0; i < n; ++i) {
      st[i] = s;
      s *= static_cast<std::ptrdiff_t>(std::max<std::size_t>(shape[i], 1));
    }
    return st;
  }
  for (std::size_t i = n; i-- > 0;) {  // the others row-major, axis k slowest
    if (i == k) continue;
    st[i] = s;
    s *= static_cast<std::ptrdiff_t>(std::max<std::size_t>(shape[i], 1));
  }
  st[k] = s;
  return st;
}

namespace {

// A share of a join's copy: the whole pieces [p, p_end), or positions
// [j0, j1) of piece p (p_end == 0) along the joined axis and, of those,
// positions [t0, t1) along the axis `q` that is slowest in the result after
// the joined one.
struct Share {
  std::size_t p, p_end, j0, j1, t0, t1;
};

// Shares of about `target` elements: small pieces together, larger ones cut
// into bands along the joined axis (or along q where one position of the
// joined axis alone holds more), with bands of at least a tile side kept at
// whole tiles (transposed pieces are copied in square tiles). `slab` is the
// element count of one position along the joined axis, `width` the length of
// axis q (1 when there is none).
std::vector<Share> shares_of(std::span<const View> pieces, std::size_t k, std::size_t slab, std::size_t width,
                             std::size_t target) {
  auto band = [](std::size_t v) { return v >= strided::kTile ? v - v % strided::kTile : std::max<std::size_t>(v, 1); };
  std::vector<Share> out;
  std::size_t first_small = 0;  // the pending run of small pieces: [first_small, i)
  std::size_t small_work = 0;
  auto flush = [&](std::size_t end) {
    if (first_small < end) out.push_back({first_small, end, 0, 0, 0, 0});
    first_small = end;
    small_work = 0;
  };
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const std::size_t len = pieces[i].shape[k];
    const std::size_t work = len * slab;
    if (work < target) {
      small_work += work;
      if (small_work >= target) flush(i + 1);
      continue;
    }
    flush(i);
    first_small = i + 1;
    if (slab >= target && width > 1) {
      const std::size_t tb = band(target / (slab / width));
      for (std::size_t j = 0; j < len; ++j)
        for (std::size_t t = 0; t < width; t += tb) out.push_back({i, 0, j, j + 1, t, std::min(width, t + tb)});
    } else {
      const std::size_t jb = band(target / slab);
      for (std::size_t j = 0; j < len; j += jb) out.push_back({i, 0, j, std::min(len, j + jb), 0, width});
    }
  }
  flush(pieces.size());
  return out;
}

}  // namespace

NdArray join_along_axis(std::span<const View> pieces, std::size_t k) {
  const View& first = pieces[0];
  const std::size_t n = first.shape.size();
  if (k >= n) shape_error(ShapeErr::OutOfBounds);
  std::size_t total = 0;
  for (const View& p : pieces) {
    if (p.shape.size() != n) shape_error(ShapeErr::IncompatibleShape);
    for (std::size_t i = 0; i < n; ++i)
      if (i != k && p.shape[i] != first.shape[i]) shape_error(ShapeErr::IncompatibleShape);
    if (__builtin_add_overflow(total, p.shape[k], &total)) shape_error(ShapeErr::Overflow);
  }
  Shape shape(first.shape);
  shape[k] = total;
  const std::size_t count = checked_count(shape);
  Strides st = join_strides(shape, k);
  Buffer buf = Buffer::uninit(count);
  if (count) {
    // Where each piece starts along axis k. Axis k is the result's slowest,
    // so each piece fills one unbroken block of it, and each position along
    // k one unbroken slab of that block.
    SmallVec<std::size_t> at(pieces.size(), 0);
    for (std::size_t i = 0, pos = 0; i < pieces.size(); pos += pieces[i].shape[k], ++i) at[i] = pos;
    auto copy_piece = [&](std::size_t i) {
      const View& p = pieces[i];
      strided::copy(buf.data() + static_cast<std::ptrdiff_t>(at[i]) * st[k], st, p.first, p.strides, p.shape);
    };
    if (count < pool::kPieceSerialBelow) {
      for (std::size_t i = 0; i < pieces.size(); ++i) copy_piece(i);
    } else {
      // One job for all pieces, in shares of about kPieceWork elements; each
      // share copies whole runs of its piece (rows, or square tiles of a
      // transposed piece) into a part of the result no other share writes.
      // q: the result's slowest axis after k (axis 1 when k is 0, the axis
      // before the last when k is the last, else axis 0).
      const std::size_t q = k == 0 ? 1 : k == n - 1 ? n - 2 : 0;
      const std::size_t width = n >= 2 ? shape[q] : 1;
      const std::size_t slab = count / total;
      const std::vector<Share> shares = shares_of(pieces, k, slab, width, pool::kPieceWork);
      pool::parallel_for(shares.size(), pool::whole_units(1), [&](std::size_t lo, std::size_t hi) {
        for (std::size_t s = lo; s < hi; ++s) {
          const Share& u = shares[s];
          if (u.p_end) {
            for (std::size_t i = u.p; i < u.p_end; ++i) copy_piece(i);
            continue;
          }
          const View& p = pieces[u.p];
          Shape part(p.shape);
          part[k] = u.j1 - u.j0;
          std::ptrdiff_t src = static_cast<std::ptrdiff_t>(u.j0) * p.strides[k];
          std::ptrdiff_t dst = static_cast<std::ptrdiff_t>(at[u.p] + u.j0) * st[k];
          if (n >= 2) {
            part[q] = u.t1 - u.t0;
            src += static_cast<std::ptrdiff_t>(u.t0) * p.strides[q];
            dst += static_cast<std::ptrdiff_t>(u.t0) * st[q];
          }
          strided::copy(buf.data() + dst, st, p.first + src, p.strides, part);
        }
      });
    }
  }
  return NdArray(std::move(shape), std::move(st), 0, std::move(buf));
}

namespace {

// The arrays' views, in order; none is "Need at least one array".
std::vector<View> views_of(std::span<const NdArray* const> arrays) {
  if (arrays.empty()) value_error("Need at least one array");
  std::vector<View> views;
  views.reserve(arrays.size());
  for (const NdArray* a : arrays) views.push_back({a->first(), a->shape, a->strides});
  return views;
}

}  // namespace

NdArray concatenate(std::span<const NdArray* const> arrays, std::uint64_t axis) {
  const std::vector<View> views = views_of(arrays);
  return shape::join_along_axis(views, axis);
}

NdArray stack(std::span<const NdArray* const> arrays, std::uint64_t axis) {
  const std::vector<View> views = views_of(arrays);
  const View& first = views[0];
  for (const View& v : views)
    if (!(v.shape == first.shape)) value_error("All arrays must have the same shape");
  if (axis > first.shape.size()) shape_error(ShapeErr::OutOfBounds);
  std::vector<View> pieces;
  pieces.reserve(views.size());
  for (const View& v : views) {
    const bool empty = std::find(v.shape.begin(), v.shape.end(), std::size_t(0)) != v.shape.end();
    if (!empty) {
      std::ptrdiff_t expect = 1;
      for (std::size_t i = v.shape.size(); i-- > 0;) {
        if (v.shape[i] == 1) continue;
        if (v.strides[i] != expect) shape_error(ShapeErr::IncompatibleLayout);
        expect *= static_cast<std::ptrdiff_t>(v.shape[i]);
      }
    }
    View p = v;
    p.shape.insert(p.shape.begin() + axis, 1);
    p.strides.insert(p.strides.begin() + axis, 0);
    pieces.push_back(std::move(p));
  }
  return shape::join_along_axis(pieces, axis);
}

NdArray hstack(std::span<const NdArray* const> arrays) {
  const std::vector<View> views = views_of(arrays);
  const std::size_t axis = views[0].shape.size() >= 2 ? 1 : 0;
  return shape::join_along_axis(views, axis);
}

NdArray vstack(std::span<const NdArray* const> arrays) {
  const std::vector<View> vs = views_of(arrays);
  const bool rows = std::all_of(vs.begin(), vs.end(), [](const View& v) { return v.shape.size() == 1; });
  if (rows) {
    const std::size_t len = vs[0].shape[0];
    for (const View& v : vs)
      if (v.shape[0] != len) value_error("All arrays must have the same length");
    NdArray out = NdArray::uninit(Shape{vs.size(), len});
    double* o = out.first();
    pool::parallel_for(vs.size(), pool::whole_units(pool::piece_grain(vs.size(), out.size())), [&](std::size_t lo, std::size_t hi) {
      for (std::size_t i = lo; i < hi; ++i) {
        const std::ptrdiff_t s = vs[i].strides[0];
        double* row = o + i * len;
        if (s == 1 && len)
          copy_run(row, vs[i].first, len);
        else
          for (std::size_t j = 0; j < len; ++j) row[j] = vs[i].first[static_cast<std::ptrdiff_t>(j) * s];
      }
    });
    return out;
  }
  auto columns = [](const View& v) { return v.shape.empty() ? std::size_t(1) : v.shape.back(); };
  for (const View& v : vs)
    if (columns(v) != columns(vs[0])) value_error("All arrays must have the same number of columns");
  return shape::join_along_axis(vs, 0);
}

NdArray column_stack(std::span<const NdArray* const> arrays) {
  std::vector<View> pieces = views_of(arrays);
  for (View& p : pieces)
    if (p.shape.size() == 1) {  // a 1-D array is one column
      p.shape.push_back(1);
      p.strides.push_back(0);
    }
  return shape::join_along_axis(pieces, 1);
}

// ---------------------------------------------------------------------------
// tile

NdArray tile(const NdArray& src, std::span<const std::uint64_t> reps) {
  const std::size_t m = reps.size();
  if (m == 0) return src.clone();
  const std::size_t n = src.ndim();
  // counts belong to the leading axes; missing leading axes are added as 1s
  Shape padded;
  if (m > n) {
    if (!src.is_row_major()) shape_error(ShapeErr::IncompatibleLayout);
    padded.resize(m - n, 1);
  }
  for (std::size_t d : src.shape) padded.push_back(d);
  const std::size_t q = padded.size();
  Shape result(padded);
  std::ptrdiff_t last = -1;
  for (std::size_t i = 0; i < m; ++i)
    if (reps[i] >= 2) {
      result[i] = checked_mul(padded[i], reps[i]);
      last = static_cast<std::ptrdiff_t>(i);
    }
  const std::size_t count = checked_count(result);
  if (last < 0) {  // no join: the copy, row-major when axes were added
    if (m > n) return NdArray::from_shape_vec(std::move(result), strided::row_major_copy(src));
    return src.clone();
  }
  // One strided copy straight into the result's layout: each axis i is
  // read as (repeat t, position j) with the source's stride 0 along t and
  // the result's position t * d + j.
  Strides st = last == 0 || count == 0 ? row_major_strides(result)
                                       : shape::join_strides(result, static_cast<std::size_t>(last));
  Buffer buf = Buffer::uninit(count);
  if (count) {
    Shape view;
    Strides dst_st, src_st;
    for (std::size_t i = 0; i < q; ++i) {
      const std::size_t d = padded[i], lead = q - n;
      const auto sd = static_cast<std::ptrdiff_t>(d);
      view.push_back(result[i] / d);
      view.push_back(d);
      dst_st.push_back(sd * st[i]);
      dst_st.push_back(st[i]);
      src_st.push_back(0);
      src_st.push_back(i < lead ? 0 : src.strides[i - lead]);
    }
    strided::copy(buf.data(), dst_st, src.first(), src_st, view);
  }
  return NdArray(std::move(result), std::move(st), 0, std::move(buf));
}

// ---------------------------------------------------------------------------
// ndarray.repeat

namespace {

template <std::size_t R>
void spread_fixed(double* o, const double* in, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = 0; j < R; ++j) o[i * R + j] = in[i];
}

// o[i * r + j] = in[i] for i < n, j < r.
void spread(double* o, const double* in, std::size_t n, std::size_t r) {
  switch (r) {
    case 1: copy_run(o, in, n); return;
    case 2: spread_fixed<2>(o, in, n); return;
    case 3: spread_fixed<3>(o, in, n); return;
    case 4: spread_fixed<4>(o, in, n); return;
    default:
      for (std::size_t i = 0; i < n; ++i) std::fill(o + i * r, o + (i + 1) * r, in[i]);
  }
}

}  // namespace

NdArray repeat(const NdArray& src, std::uint64_t r, std::optional<std::int64_t> axis) {
  if (!axis) {
    const std::size_t count = src.size();
    const std::size_t total = checked_mul(count, r);
    Buffer keep;
    const double* in = strided::row_major_read(src, keep);
    Buffer out = Buffer::uninit(total);
    double* o = out.data();
    pool::parallel_for(count, pool::whole_units(pool::piece_grain(count, total)),
                       [&](std::size_t lo, std::size_t hi) { spread(o + lo * r, in + lo, hi - lo, r); });
    return NdArray::vector(std::move(out));
  }
  const std::size_t ax = shape::axis_index(*axis, src.ndim());
  Shape shape(src.shape);
  const std::size_t len = shape[ax];
  shape[ax] = checked_mul(len, r);
  const std::size_t count = checked_count(shape);
  Buffer keep;
  const double* in = strided::row_major_read(src, keep);
  Buffer out = Buffer::uninit(count);
  if (count) {
    const std::size_t outer = shape::product(src.shape, 0, ax);
    const std::size_t run = len * shape::product(src.shape, ax + 1, src.ndim());
    double* o = out.data();
    const std::size_t block = run * r;  // one index of the outer axes
    pool::parallel_for(outer, pool::whole_units(pool::piece_grain(outer, count)),
                       [&](std::size_t lo, std::size_t hi) {
                         for (std::size_t i = lo; i < hi; ++i)
                           for (std::uint64_t j = 0; j < r; ++j) copy_run(o + i * block + j * run, in + i * run, run);
                       });
  }
  return NdArray::from_shape_vec(std::move(shape), std::move(out));
}

}  // namespace shape
}  // namespace trevask
