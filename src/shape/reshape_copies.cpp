// New arrays cut, cycled or edited from one array: split_zq, resize_zq,
// ndarray.resize, insert_zq and delete_zq (every result row-major, built from
// one row-major copy of the input with whole-run copies), and the diagonal
// and trace of ndarray.
#include <algorithm>
#include <cstring>
#include <vector>

#include "core/lanes.hpp"
#include "core/pool.hpp"
#include "core/strided.hpp"
#include "shape/layout.hpp"
#include "shape/shape.hpp"

namespace trevask::shape {
namespace {

// w elements: element i of the result is element i mod B of `a` in
// row-major order (B its element count, not 0).
Buffer cyclic(const NdArray& a, std::size_t w) {
  Buffer keep;
  const double* src = strided::row_major_read(a, keep);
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

}  // namespace

void split(const NdArray& src, std::size_t k, const Cuts& cuts, const std::function<void(std::size_t)>& start,
           const std::function<void(NdArray&&)>& emit) {
  const std::size_t len = src.shape[k];
  // Piece i spans [at(i), at(i + 1)) along the axis. A number of sections
  // places its cuts by arithmetic (ascending and distinct, one piece per
  // position when there are more sections than positions), so no list of
  // them is built: a count beyond what memory can hold (a long axis of an
  // array without elements) fails at once where the pieces are listed.
  const bool sections = cuts.kind == Cuts::Sections && cuts.sections >= 2;
  std::vector<std::size_t> bounds;
  std::size_t n;  // pieces
  if (sections) {
    n = static_cast<std::size_t>(std::min<std::uint64_t>(cuts.sections, len));
  } else {
    bounds.push_back(0);
    if (cuts.kind == Cuts::Indices) {
      const auto l = static_cast<std::int64_t>(len);
      for (std::int64_t x : cuts.indices) {
        if (x < 0) x += l;
        if (x >= 0 && x <= l) bounds.push_back(static_cast<std::size_t>(x));
      }
    }
    bounds.push_back(len);
    bounds.erase(std::unique(bounds.begin(), bounds.end()), bounds.end());
    n = bounds.size() - 1;
  }
  auto at = [&](std::size_t i) -> std::size_t {
    if (!sections) return bounds[i];
    if (cuts.sections >= len) return i;
    return static_cast<std::size_t>(static_cast<unsigned __int128>(i) * len / cuts.sections);
  };
  start(n);

  // Each piece is a strided copy of its part of the source, in any layout.
  // From a large source, the pieces are made first and many small ones
  // copied side by side on the pool (a large one splits its own copy).
  const Strides& st = src.strides;
  auto make_piece = [&](std::size_t i) {
    Shape shape(src.shape);
    const std::size_t b = at(i), e = at(i + 1);
    shape[k] = b < e ? e - b : 0;
    return NdArray::uninit(std::move(shape));
  };
  auto fill_piece = [&](std::size_t i, NdArray& piece) {
    if (piece.size())
      strided::copy(piece.first(), piece.strides, src.first() + static_cast<std::ptrdiff_t>(at(i)) * st[k], st,
                   piece.shape);
  };
  if (src.size() < pool::kPieceSerialBelow) {
    for (std::size_t i = 0; i < n; ++i) {
      NdArray piece = make_piece(i);
      fill_piece(i, piece);
      emit(std::move(piece));
    }
    return;
  }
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
    pool::parallel_for(n, pool::whole_units(pool::piece_grain(n, total)), fill);
  else
    fill(0, n);
  for (NdArray& piece : pieces) emit(std::move(piece));
}

NdArray resize(const NdArray& src, Shape lengths) {
  const std::size_t w = checked_count(lengths);
  if (src.size() == 0 && w > 0) shape_error(ShapeErr::OutOfBounds);
  return NdArray::from_shape_vec(std::move(lengths), w ? cyclic(src, w) : Buffer());
}

NdArray insert(const NdArray& src, std::span<const std::int64_t> indices, std::span<const double> values,
               std::optional<std::int64_t> axis) {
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

  if (!axis) {
    if (nv == 0) return NdArray::vector(strided::row_major_copy(src));
    const std::size_t n = src.size();
    const std::vector<std::size_t> pos = positions(n);
    const std::size_t total = checked_add(checked_mul(pos.size(), nv), n);
    Buffer keep;
    const double* in = strided::row_major_read(src, keep);
    Buffer out = Buffer::uninit(total);
    double* o = out.data();
    // Run t of the source, [pos[t - 1], pos[t]), lands after t copies of
    // the values, which follow it unless it is the last.
    const std::size_t runs = pos.size() + 1;
    pool::parallel_for(runs, pool::whole_units(pool::piece_grain(runs, total)), [&](std::size_t lo, std::size_t hi) {
      for (std::size_t t = lo; t < hi; ++t) {
        const std::size_t from = t ? pos[t - 1] : 0, to = t < pos.size() ? pos[t] : n;
        double* d = o + from + t * nv;
        copy_run(d, in + from, to - from);
        if (t < pos.size()) copy_run(d + (to - from), values.data(), nv);
      }
    });
    return NdArray::vector(std::move(out));
  }

  const std::size_t k = shape::axis_index(*axis, src.ndim());
  const std::size_t len = src.shape[k];
  const std::size_t outer = shape::product(src.shape, 0, k);
  const std::size_t inner = shape::product(src.shape, k + 1, src.ndim());
  std::vector<std::size_t> pos = positions(len);
  pos.erase(std::unique(pos.begin(), pos.end()), pos.end());
  const std::size_t m = pos.size();
  if (nv == 0 && m > 0 && outer * inner > 0) value_error("insert_zq requires non-empty values");
  Shape shape(src.shape);
  shape[k] = checked_add(len, m);
  const std::size_t count = checked_count(shape);
  Buffer keep;
  const double* in = strided::row_major_read(src, keep);
  Buffer out = Buffer::uninit(count);
  double* o = out.data();
  if (count)
    pool::parallel_for(outer, pool::whole_units(pool::piece_grain(outer, count)), [&](std::size_t lo, std::size_t hi) {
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
  return NdArray::from_shape_vec(std::move(shape), std::move(out));
}

NdArray erase(const NdArray& src, std::span<const std::int64_t> indices, std::optional<std::int64_t> axis) {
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

  if (!axis) {
    const std::size_t n = src.size();
    if (n == 0 || indices.empty()) return NdArray::vector(strided::row_major_copy(src));
    const std::vector<std::size_t> pos = positions(n);
    Buffer keep;
    const double* in = strided::row_major_read(src, keep);
    Buffer out = Buffer::uninit(n - pos.size());
    double* o = out.data();
    // Run t of the source lies between the dropped positions t - 1 and t
    // and moves back by t.
    const std::size_t runs = pos.size() + 1;
    pool::parallel_for(runs, pool::whole_units(pool::piece_grain(runs, n)), [&](std::size_t lo, std::size_t hi) {
      for (std::size_t t = lo; t < hi; ++t) {
        const std::size_t from = t ? pos[t - 1] + 1 : 0, to = t < pos.size() ? pos[t] : n;
        copy_run(o + (from - t), in + from, to - from);
      }
    });
    return NdArray::vector(std::move(out));
  }

  const std::size_t k = shape::axis_index(*axis, src.ndim());
  const std::size_t len = src.shape[k];
  if (len == 0 || indices.empty())
    return NdArray::from_shape_vec(Shape(src.shape), strided::row_major_copy(src));
  const std::vector<std::size_t> pos = positions(len);
  const std::size_t outer = shape::product(src.shape, 0, k);
  const std::size_t inner = shape::product(src.shape, k + 1, src.ndim());
  Shape shape(src.shape);
  shape[k] = len - pos.size();
  Buffer keep;
  const double* in = strided::row_major_read(src, keep);
  const std::size_t count = checked_count(shape);
  if (count == 0) return NdArray::from_shape_vec(std::move(shape), Buffer());  // nothing to copy
  Buffer out = Buffer::uninit(count);
  double* o = out.data();
  const std::size_t kept = shape[k];
  pool::parallel_for(outer, pool::whole_units(pool::piece_grain(outer, count)), [&](std::size_t lo, std::size_t hi) {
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
  return NdArray::from_shape_vec(std::move(shape), std::move(out));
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

NdArray diagonal(const NdArray& a, std::int64_t offset, std::uint64_t axis1, std::uint64_t axis2) {
  return NdArray::vector(extract_diagonal(a, offset, axis1, axis2));
}

// The diagonal in its order from -0.0, on one accumulator (ascending_sum):
// of two NaNs, the earlier one passes on.
double trace(const NdArray& a, std::int64_t offset, std::uint64_t axis1, std::uint64_t axis2) {
  const Buffer d = extract_diagonal(a, offset, axis1, axis2);
  return ascending_sum(d.data(), d.size(), 1, -0.0);
}

}  // namespace trevask::shape
