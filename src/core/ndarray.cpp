#include "core/ndarray.hpp"

#include <algorithm>
#include <cstdint>

#include "core/pool.hpp"

namespace trevask {

Strides row_major_strides(std::span<const std::size_t> shape) {
  Strides st(shape.size(), 0);
  std::ptrdiff_t s = 1;
  for (std::size_t i = shape.size(); i-- > 0;) {
    st[i] = s;
    s *= static_cast<std::ptrdiff_t>(std::max<std::size_t>(shape[i], 1));
  }
  return st;
}

std::string shape_text(std::span<const std::size_t> shape) {
  std::string s = "[";
  for (std::size_t i = 0; i < shape.size(); ++i) {
    if (i) s += ", ";
    s += std::to_string(shape[i]);
  }
  s += "]";
  return s;
}

NdArray NdArray::from_shape_vec(Shape shape, Buffer b) {
  std::size_t n = checked_count(shape);
  if (n != b.size()) shape_error(ShapeErr::IncompatibleShape);
  Strides st = row_major_strides(shape);
  return NdArray(std::move(shape), std::move(st), 0, std::move(b));
}

NdArray NdArray::uninit(Shape shape) {
  std::size_t n = checked_count(shape);
  Strides st = row_major_strides(shape);
  return NdArray(std::move(shape), std::move(st), 0, Buffer::uninit(n));
}

NdArray NdArray::zeros(Shape shape) {
  std::size_t n = checked_count(shape);
  Strides st = row_major_strides(shape);
  return NdArray(std::move(shape), std::move(st), 0, Buffer::zeroed(n));
}

NdArray NdArray::filled(Shape shape, double v) {
  std::size_t n = checked_count(shape);
  Strides st = row_major_strides(shape);
  return NdArray(std::move(shape), std::move(st), 0, Buffer::filled(n, v));
}

NdArray NdArray::scalar(double v) {
  Buffer b = Buffer::uninit(1);
  b[0] = v;
  return NdArray(Shape{}, Strides{}, 0, std::move(b));
}

NdArray NdArray::vector(Buffer b) {
  std::size_t n = b.size();
  return NdArray(Shape{n}, Strides{1}, 0, std::move(b));
}

NdArray NdArray::clone() const { return NdArray(shape, strides, offset, buf.copy()); }

bool NdArray::within_buffer() const noexcept {
  if (strides.size() != shape.size()) return false;
  std::ptrdiff_t lo = offset, hi = offset;
  for (std::size_t i = 0; i < shape.size(); ++i) {
    if (shape[i] == 0) return true;
    const std::ptrdiff_t reach = strides[i] * static_cast<std::ptrdiff_t>(shape[i] - 1);
    (reach < 0 ? lo : hi) += reach;
  }
  return lo >= 0 && hi < static_cast<std::ptrdiff_t>(buf.size());
}

bool NdArray::is_row_major() const noexcept {
  std::ptrdiff_t expect = 1;
  for (std::size_t d : shape)
    if (d == 0) return true;
  for (std::size_t i = shape.size(); i-- > 0;) {
    if (shape[i] == 1) continue;
    if (strides[i] != expect) return false;
    expect *= static_cast<std::ptrdiff_t>(shape[i]);
  }
  return true;
}

namespace {

struct Axis {
  std::size_t len;
  std::ptrdiff_t ds, ss;  // destination and source strides
};

std::ptrdiff_t magnitude(std::ptrdiff_t s) { return s < 0 ? -s : s; }

// n elements along one axis.
inline void copy_line(double* d, std::ptrdiff_t ds, const double* s, std::ptrdiff_t ss, std::size_t n) {
  if (ds == 1) {
    if (ss == 1) {
      copy_run(d, s, n);
    } else if (ss == -1) {
      for (std::size_t j = 0; j < n; ++j) d[j] = s[-static_cast<std::ptrdiff_t>(j)];
    } else if (ss == 0) {
      std::fill(d, d + n, *s);
    } else {
      for (std::size_t j = 0; j < n; ++j) d[j] = s[static_cast<std::ptrdiff_t>(j) * ss];
    }
    return;
  }
  if (ss == 1) {
    for (std::size_t j = 0; j < n; ++j) d[static_cast<std::ptrdiff_t>(j) * ds] = s[j];
    return;
  }
  for (std::size_t j = 0; j < n; ++j) d[static_cast<std::ptrdiff_t>(j) * ds] = s[static_cast<std::ptrdiff_t>(j) * ss];
}

// Rows [lo, hi) of axis t by every index of the unit-stride destination axis
// `in`, where the source steps by one along t: square tiles keep both sides
// in cache.
void copy_tiles(double* d, const double* s, const Axis& t, const Axis& in, std::size_t lo, std::size_t hi) {
  constexpr std::size_t B = 32;
  for (std::size_t tb = lo; tb < hi; tb += B) {
    const std::size_t te = std::min(tb + B, hi);
    for (std::size_t ib = 0; ib < in.len; ib += B) {
      const std::size_t ie = std::min(ib + B, in.len);
      for (std::size_t a = tb; a < te; ++a) {
        double* dr = d + static_cast<std::ptrdiff_t>(a) * t.ds;
        const double* sr = s + static_cast<std::ptrdiff_t>(a) * t.ss;
        for (std::size_t i = ib; i < ie; ++i) dr[i] = sr[static_cast<std::ptrdiff_t>(i) * in.ss];
      }
    }
  }
}

// The copy over axes ax (outermost first) with the first axis restricted to
// [lo, hi). The last axis (or, tiled, the last two) is copied by the kernels,
// the axes before it walked by an odometer.
void copy_nest(double* dst, const double* src, std::span<const Axis> ax, bool tiled, std::size_t lo,
               std::size_t hi) {
  const std::size_t m = ax.size();
  const Axis& in = ax[m - 1];
  const std::size_t kern = tiled ? 2 : 1;
  if (m == 1) {
    copy_line(dst + static_cast<std::ptrdiff_t>(lo) * in.ds, in.ds, src + static_cast<std::ptrdiff_t>(lo) * in.ss,
              in.ss, hi - lo);
    return;
  }
  if (m == 2 && tiled) {
    copy_tiles(dst, src, ax[0], in, lo, hi);
    return;
  }
  const std::size_t rest = m - kern - 1;
  if (rest == 0 && !tiled) {  // rows along one outer axis
    for (std::size_t i0 = lo; i0 < hi; ++i0)
      copy_line(dst + static_cast<std::ptrdiff_t>(i0) * ax[0].ds, in.ds, src + static_cast<std::ptrdiff_t>(i0) * ax[0].ss,
                in.ss, in.len);
    return;
  }
  // Outer axes after the first: their lengths and the two views' strides.
  SmallVec<std::size_t> len(rest, 0);
  SmallVec<std::ptrdiff_t> ds(rest, 0), ss(rest, 0);
  for (std::size_t i = 0; i < rest; ++i) {
    len[i] = ax[i + 1].len;
    ds[i] = ax[i + 1].ds;
    ss[i] = ax[i + 1].ss;
  }
  for (std::size_t i0 = lo; i0 < hi; ++i0) {
    double* d0 = dst + static_cast<std::ptrdiff_t>(i0) * ax[0].ds;
    const double* s0 = src + static_cast<std::ptrdiff_t>(i0) * ax[0].ss;
    Odometer<2> o(len, {ds, ss});
    do {
      double* d = d0 + o.off[0];
      const double* s = s0 + o.off[1];
      if (tiled)
        copy_tiles(d, s, ax[m - 2], in, 0, ax[m - 2].len);
      else
        copy_line(d, in.ds, s, in.ss, in.len);
    } while (o.next());
  }
}

}  // namespace

void copy_strided(double* dst, std::span<const std::ptrdiff_t> dst_strides, const double* src,
                  std::span<const std::ptrdiff_t> src_strides, std::span<const std::size_t> shape) {
  TV_ASSERT(dst_strides.size() == shape.size() && src_strides.size() == shape.size());
  SmallVec<Axis> ax;
  std::size_t total = 1;
  for (std::size_t i = 0; i < shape.size(); ++i) {
    if (shape[i] == 0) return;
    total *= shape[i];
    if (shape[i] != 1) ax.push_back({shape[i], dst_strides[i], src_strides[i]});
  }
  if (ax.empty()) {
    *dst = *src;
    return;
  }
  // The inner loop runs along the destination's unit-stride axis (else the
  // last one); when the source does not step by one along it, the axis where
  // it does comes next, for tiles.
  auto move_last = [&](auto pred) {
    for (std::size_t i = 0; i + 1 < ax.size(); ++i)
      if (pred(ax[i])) {
        const Axis a = ax[i];
        ax.erase(ax.begin() + i);
        ax.push_back(a);
        return;
      }
  };
  move_last([](const Axis& a) { return a.ds == 1; });
  bool tiled = false;
  if (ax.size() >= 2 && ax.back().ds == 1 && magnitude(ax.back().ss) > 1) {
    const Axis in = ax.back();
    ax.pop_back();
    move_last([](const Axis& a) { return magnitude(a.ss) == 1; });
    tiled = magnitude(ax.back().ss) == 1;
    ax.push_back(in);
  }
  // Neighbouring axes that step through both views as one.
  for (std::size_t i = ax.size() - 1; i-- > 0;) {
    Axis& inner = ax[i + 1];
    const Axis& outer = ax[i];
    if (tiled && i + 2 >= ax.size()) continue;  // keep the tile pair apart
    const auto len = static_cast<std::ptrdiff_t>(inner.len);
    if (outer.ds != inner.ds * len || outer.ss != inner.ss * len) continue;
    inner.len *= outer.len;
    ax.erase(ax.begin() + i);
  }
  // Large copies are split along the outermost axis.
  const std::span<const Axis> axes(ax.data(), ax.size());
  const std::size_t n0 = axes[0].len;
  if (total < pool::kPieceSerialBelow) {
    copy_nest(dst, src, axes, tiled, 0, n0);
    return;
  }
  pool::parallel_for(n0, pool::piece_grain(n0, total),
                     [&](std::size_t lo, std::size_t hi) { copy_nest(dst, src, axes, tiled, lo, hi); });
}

void gather_row_major(const double* first, std::span<const std::size_t> shape,
                      std::span<const std::ptrdiff_t> strides, double* out) {
  const Strides rm = row_major_strides(shape);
  copy_strided(out, rm, first, strides, shape);
}

bool dense_run(std::span<const std::size_t> shape, std::span<const std::ptrdiff_t> strides, std::ptrdiff_t* start,
               std::size_t* len) noexcept {
  // Axes of length > 1 ordered by |stride|; each |stride| must equal the
  // product of the lengths of the axes before it.
  SmallVec<std::size_t> axes;
  std::size_t count = 1;
  for (std::size_t i = 0; i < shape.size(); ++i) {
    if (shape[i] == 0) {
      *start = 0;
      *len = 0;
      return true;
    }
    count *= shape[i];
    if (shape[i] > 1) axes.push_back(i);
  }
  std::sort(axes.begin(), axes.end(), [&](std::size_t a, std::size_t b) {
    std::ptrdiff_t sa = strides[a] < 0 ? -strides[a] : strides[a];
    std::ptrdiff_t sb = strides[b] < 0 ? -strides[b] : strides[b];
    return sa < sb;
  });
  std::ptrdiff_t expect = 1;
  std::ptrdiff_t lo = 0;
  for (std::size_t a : axes) {
    std::ptrdiff_t s = strides[a];
    std::ptrdiff_t as = s < 0 ? -s : s;
    if (as != expect) return false;
    if (s < 0) lo += s * static_cast<std::ptrdiff_t>(shape[a] - 1);
    expect *= static_cast<std::ptrdiff_t>(shape[a]);
  }
  *start = lo;
  *len = count;
  return true;
}

NdArray owned_copy(const double* first, std::span<const std::size_t> shape, std::span<const std::ptrdiff_t> strides) {
  std::ptrdiff_t start;
  std::size_t len;
  if (dense_run(shape, strides, &start, &len)) {
    return NdArray(Shape(shape), Strides(strides), -start, Buffer::from(first + start, len));
  }
  Shape sh(shape);
  std::size_t n = checked_count(sh);
  Buffer b = Buffer::uninit(n);
  gather_row_major(first, shape, strides, b.data());
  return NdArray::from_shape_vec(std::move(sh), std::move(b));
}

Buffer collect_row_major(const NdArray& a) {
  std::size_t n = a.size();
  if (a.is_row_major()) return Buffer::from(a.first(), n);
  Buffer b = Buffer::uninit(n);
  gather_row_major(a.first(), a.shape, a.strides, b.data());
  return b;
}

NdArray row_major_flatten(const NdArray& a) { return NdArray::vector(collect_row_major(a)); }

NdArray reverse_axes(const NdArray& a) {
  if (a.ndim() < 2) return a.clone();
  Shape sh(a.shape);
  Strides st(a.strides);
  std::reverse(sh.begin(), sh.end());
  std::reverse(st.begin(), st.end());
  return owned_copy(a.first(), sh, st);
}

}  // namespace trevask
