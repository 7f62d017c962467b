// Walks over strided views: the one layout descriptor, its plan builder, the
// walk from any row-major position, the offsets of a row-major position and
// of an index, the walk of an array's values reported to a Meter, the tiled
// 2-D walk, the strided copy and the two ways to get row-major data (read in
// place or gather; a row-major copy). Every subsystem that steps through
// views of arbitrary strides does it with these; nothing here touches the
// interpreter.
//
// Views are raw: `first` points at element (0, ..., 0), strides count
// elements and may be negative or 0 (a repeated axis).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>

#include "core/assertions.hpp"
#include "core/buffer.hpp"
#include "core/interrupt.hpp"
#include "core/ndarray.hpp"
#include "core/pool.hpp"
#include "core/smallvec.hpp"

namespace trevask::strided {

// ---------------------------------------------------------------------------
// The layout descriptor.

// K views of one shape walked together: the axis lengths (outermost first),
// each view's stride along every axis and each view's element (0, ..., 0).
// Built by `plan`, its axes are the views' axes with length-1 axes dropped and
// neighbours that every view steps through as one merged; the walks below go
// through them in row-major order (last axis fastest), which for a plan in
// Order::row_major is the row-major order of the original shape.
template <std::size_t K>
struct Layout {
  std::size_t n = 0;                 // element count
  SmallVec<std::size_t> len;         // axis lengths, outermost first (never empty when n > 0)
  SmallVec<std::ptrdiff_t> s[K];     // s[k][axis]: view k's stride
  const double* first[K] = {};       // view k's element (0, ..., 0)
  bool swapped = false;              // Order::unit_stride_last: the two inner axes are a tile pair

  std::size_t ndim() const noexcept { return len.size(); }
  std::size_t inner() const noexcept { return len.back(); }
  // View k's stride along the innermost axis (the step within a run).
  std::ptrdiff_t step(std::size_t k) const noexcept { return s[k].back(); }
};

namespace detail {

// Appends an axis of length d (> 1) to p, or folds it into p's last axis when
// every view steps through the pair as one.
template <std::size_t K>
inline void push_axis(Layout<K>& p, std::size_t d, const std::ptrdiff_t (&st)[K]) {
  if (!p.len.empty()) {
    bool merge = true;
    for (std::size_t k = 0; k < K; ++k)
      if (p.s[k].back() != st[k] * static_cast<std::ptrdiff_t>(d)) merge = false;
    if (merge) {
      p.len.back() *= d;
      for (std::size_t k = 0; k < K; ++k) p.s[k].back() = st[k];
      return;
    }
  }
  p.len.push_back(d);
  for (std::size_t k = 0; k < K; ++k) p.s[k].push_back(st[k]);
}

}  // namespace detail

// How `plan` orders the axes.
enum class Order {
  row_major,  // as given: the walks follow the shape's row-major order
  // view 0's unit-stride axis (if any) innermost, so runs write with stride 1;
  // when view 1 then steps by more than one along it, view 1's axis of stride
  // magnitude 1 (if any) next outside it, the pair kept apart (`swapped`) for
  // a tiled walk. The order of a copy, where the element order is free.
  unit_stride_last,
};

// The plan builder: the layout of K views over `shape` (strides[k] aligned to
// it, one per axis; 0 along broadcast axes). Axes of length 1 are dropped,
// the axes reordered as `order` says, and neighbours merged where every view
// steps through them as one. A shape of no axes or only length-1 axes gives
// one axis of length 1; an empty shape gives n == 0 and no axes.
template <std::size_t K>
inline Layout<K> plan(std::span<const std::size_t> shape, const std::ptrdiff_t* const (&strides)[K],
                      const double* const (&firsts)[K], Order order = Order::row_major) {
  Layout<K> p;
  for (std::size_t k = 0; k < K; ++k) p.first[k] = firsts[k];
  std::size_t n = 1;
  for (std::size_t d : shape) n *= d;
  p.n = n;
  if (n == 0) return p;
  if (order == Order::row_major) {
    for (std::size_t i = 0; i < shape.size(); ++i) {
      if (shape[i] == 1) continue;
      std::ptrdiff_t st[K];
      for (std::size_t k = 0; k < K; ++k) st[k] = strides[k][i];
      detail::push_axis(p, shape[i], st);
    }
  } else {
    SmallVec<std::size_t> axes;  // the axes of length > 1, reordered
    for (std::size_t i = 0; i < shape.size(); ++i)
      if (shape[i] != 1) axes.push_back(i);
    auto move_last = [&](std::size_t end, auto pred) {  // the first of axes[0, end) that pred accepts to end - 1
      for (std::size_t i = 0; i + 1 < end; ++i)
        if (pred(axes[i])) {
          const std::size_t a = axes[i];
          for (std::size_t j = i; j + 1 < end; ++j) axes[j] = axes[j + 1];
          axes[end - 1] = a;
          return;
        }
    };
    auto magnitude = [](std::ptrdiff_t s) { return s < 0 ? -s : s; };
    move_last(axes.size(), [&](std::size_t a) { return strides[0][a] == 1; });
    if constexpr (K >= 2) {
      const std::size_t m = axes.size();
      if (m >= 2 && strides[0][axes[m - 1]] == 1 && magnitude(strides[1][axes[m - 1]]) > 1) {
        move_last(m - 1, [&](std::size_t a) { return magnitude(strides[1][a]) == 1; });
        p.swapped = magnitude(strides[1][axes[m - 2]]) == 1;
      }
    }
    for (std::size_t i = 0; i < axes.size(); ++i) {
      std::ptrdiff_t st[K];
      for (std::size_t k = 0; k < K; ++k) st[k] = strides[k][axes[i]];
      if (p.swapped && i + 1 == axes.size()) {  // the tile pair stays two axes
        p.len.push_back(shape[axes[i]]);
        for (std::size_t k = 0; k < K; ++k) p.s[k].push_back(st[k]);
      } else {
        detail::push_axis(p, shape[axes[i]], st);
      }
    }
  }
  if (p.len.empty()) {
    p.len.push_back(1);
    for (std::size_t k = 0; k < K; ++k) p.s[k].push_back(0);
  }
  return p;
}

// ---------------------------------------------------------------------------
// The walk.

// The position in a nest of axes (`len`, outermost first) and each view's
// offset there (off[k], relative to its element (0, ..., 0)), stepping in
// row-major order (last axis fastest). Starts at any row-major position.
// Cursor<0> follows the index alone.
template <std::size_t K>
class Cursor {
 public:
  Cursor(std::span<const std::size_t> len, const std::span<const std::ptrdiff_t> (&strides)[K ? K : 1],
         std::size_t pos = 0)
    requires(K > 0)
      : len_(len), idx_(len.size(), 0) {
    for (std::size_t k = 0; k < K; ++k) st_[k] = strides[k];
    seek(pos);
  }
  explicit Cursor(std::span<const std::size_t> len, std::size_t pos = 0)
    requires(K == 0)
      : len_(len), idx_(len.size(), 0) {
    seek(pos);
  }
  // Moves to the next index; false (offsets back at 0) after the last one.
  bool next() noexcept {
    for (std::size_t ax = len_.size(); ax-- > 0;) {
      if (++idx_[ax] < len_[ax]) {
        for (std::size_t k = 0; k < K; ++k) off[k] += st_[k][ax];
        return true;
      }
      const auto back = static_cast<std::ptrdiff_t>(idx_[ax] - 1);
      for (std::size_t k = 0; k < K; ++k) off[k] -= st_[k][ax] * back;
      idx_[ax] = 0;
    }
    return false;
  }
  std::span<const std::size_t> index() const noexcept { return idx_; }
  // After a step of next(): how many trailing axes went back to 0.
  std::size_t wrapped() const noexcept {
    std::size_t w = 0;
    for (std::size_t ax = idx_.size(); ax-- > 0 && idx_[ax] == 0;) ++w;
    return w;
  }

  std::ptrdiff_t off[K ? K : 1] = {};

 private:
  void seek(std::size_t pos) noexcept {
    if (pos == 0) return;  // (also the start of a nest with an empty axis)
    for (std::size_t ax = len_.size(); ax-- > 0;) {
      idx_[ax] = pos % len_[ax];
      pos /= len_[ax];
      for (std::size_t k = 0; k < K; ++k) off[k] += static_cast<std::ptrdiff_t>(idx_[ax]) * st_[k][ax];
    }
  }

  std::span<const std::size_t> len_;
  std::span<const std::ptrdiff_t> st_[K ? K : 1];
  SmallVec<std::size_t> idx_;
};

// The position, relative to element (0, ..., 0), of the element at row-major
// position `pos` (< element count) of a view.
inline std::ptrdiff_t offset_at(std::span<const std::size_t> shape, std::span<const std::ptrdiff_t> strides,
                                std::size_t pos) noexcept {
  std::ptrdiff_t off = 0;
  for (std::size_t k = shape.size(); k-- > 0;) {
    const std::size_t d = shape[k];
    off += static_cast<std::ptrdiff_t>(pos % d) * strides[k];
    pos /= d;
  }
  return off;
}

// The position, relative to element (0, ..., 0), of the element at index
// `index(k)` along each axis k < given and 0 along the others. `index` is
// asked in axis order and never after an index outside its axis, at which the
// answer is false. An index lies inside an axis of length len when it is in
// [0, len), or with `from_end` also in [-len, 0) (counted from the end).
template <class Index>
inline bool index_offset(std::span<const std::size_t> shape, std::span<const std::ptrdiff_t> strides,
                         std::size_t given, bool from_end, Index&& index, std::ptrdiff_t* off) {
  std::ptrdiff_t o = 0;
  for (std::size_t k = 0; k < shape.size(); ++k) {
    const std::int64_t len = static_cast<std::int64_t>(shape[k]);
    std::int64_t i = 0;
    if (k < given) {
      i = index(k);
      if (from_end && i < 0) i += len;
    }
    if (i < 0 || i >= len) return false;
    o += static_cast<std::ptrdiff_t>(i) * strides[k];
  }
  *off = o;
  return true;
}

// Runs elements [e0, e1) (row-major positions over the layout's axes) as
// pieces of runs of the innermost axis: row(pos, p, count), where pos is the
// row-major position of the piece's first element and p[k] points at view
// k's element there (view k steps by step(k) along the piece). A row that
// returns bool ends the walk by returning false.
template <std::size_t K, class Row>
inline void walk(const Layout<K>& p, std::size_t e0, std::size_t e1, Row&& row) {
  if (e0 >= e1) return;
  const std::size_t nd = p.len.size();
  const std::size_t inner = p.len[nd - 1];
  std::span<const std::ptrdiff_t> outer_st[K];
  for (std::size_t k = 0; k < K; ++k) outer_st[k] = std::span<const std::ptrdiff_t>(p.s[k].data(), nd - 1);
  Cursor<K> c(std::span<const std::size_t>(p.len.data(), nd - 1), outer_st, e0 / inner);
  std::size_t j = e0 % inner;
  std::size_t pos = e0;
  std::size_t left = e1 - e0;
  for (;;) {
    const std::size_t cnt = inner - j < left ? inner - j : left;
    const std::ptrdiff_t jj = static_cast<std::ptrdiff_t>(j);
    const double* ptr[K];
    for (std::size_t k = 0; k < K; ++k) ptr[k] = p.first[k] + c.off[k] + jj * p.s[k][nd - 1];
    if constexpr (std::is_same_v<decltype(row(pos, ptr, cnt)), bool>) {
      if (!row(pos, ptr, cnt)) return;
    } else {
      row(pos, ptr, cnt);
    }
    pos += cnt;
    left -= cnt;
    if (left == 0) return;
    j = 0;
    c.next();
  }
}

// The walk of every element, split across the pool as `split` says (each
// piece a walk from its own first position). A piece boundary inside a run of
// the innermost axis falls at a multiple of pool::kPieceAlign elements from
// the run's start, and the calling thread runs the pool's compiled copy of
// the walk: a row kernel treats every element as it would in one piece (its
// vector body and remainder may pass on different operands' NaNs), so the
// bits never depend on the thread count.
template <std::size_t K, class Row>
inline void walk_parallel(const Layout<K>& p, pool::Split split, Row&& row) {
  const std::size_t inner = p.inner();
  // the piece boundary at or before row-major position e (n stays n)
  auto cut = [inner](std::size_t e) { return e - e % inner % pool::kPieceAlign; };
  pool::parallel_for(p.n, split, [&](std::size_t e0, std::size_t e1) { walk(p, cut(e0), cut(e1), row); });
}

// Calls f(offset) for every element of a view in row-major order, offset
// being the element's position relative to element (0, ..., 0).
template <class F>
inline void for_each_offset(std::span<const std::size_t> shape, std::span<const std::ptrdiff_t> strides, F&& f) {
  const std::size_t nd = shape.size();
  if (nd == 0) {
    f(std::ptrdiff_t(0));
    return;
  }
  const std::size_t inner = shape[nd - 1];
  const std::ptrdiff_t is = strides[nd - 1];
  for (std::size_t d : shape)
    if (d == 0) return;
  Cursor<1> c(shape.first(nd - 1), {strides.first(nd - 1)});
  do {
    std::ptrdiff_t off = c.off[0];
    for (std::size_t j = 0; j < inner; ++j, off += is) f(off);
  } while (c.next());
}

// Calls f(x) for every element x of `a` in row-major order, reporting to
// `meter`: row-major data in blocks (in_blocks), any other layout element by
// element, one count each (the strided walks of the writers: a text, or 8
// bytes into a file's buffer, for each element).
template <class F>
inline void for_each_metered(const NdArray& a, Meter& meter, F&& f) {
  const double* first = a.first();
  if (a.is_row_major()) {
    in_blocks(a.size(), meter, [&](std::size_t b, std::size_t e) {
      for (std::size_t i = b; i < e; ++i) f(first[i]);
    });
  } else {
    for_each_offset(a.shape, a.strides, [&](std::ptrdiff_t off) {
      f(first[off]);
      meter.step(1);
    });
  }
}

// ---------------------------------------------------------------------------
// The tiled 2-D walk.

// Side of the square tiles.
inline constexpr std::size_t kTile = 32;

// Rows [r0, r1) by columns [0, cols) in square tiles: tile(i0, i1, j0, j1)
// for each tile, the tiles of a band of kTile rows (from r0) left to right,
// the bands top to bottom. Used where one side of a 2-D walk steps through
// memory along the rows and the other along the columns (a transpose): a tile
// keeps both in cache.
template <class Tile>
[[gnu::always_inline]] inline void for_each_tile(std::size_t r0, std::size_t r1, std::size_t cols, Tile&& tile) {
  for (std::size_t i0 = r0; i0 < r1; i0 += kTile) {
    const std::size_t i1 = i0 + kTile < r1 ? i0 + kTile : r1;
    for (std::size_t j0 = 0; j0 < cols; j0 += kTile) tile(i0, i1, j0, j0 + kTile < cols ? j0 + kTile : cols);
  }
}

// True for a 2-D layout (both sides at least a tile) where some view steps
// through the inner axis with a stride other than 0 or 1 and through the
// outer axis with a stride of magnitude 1: read row by row, it would miss
// the cache on every element.
template <std::size_t K>
inline bool wants_tiles(const Layout<K>& p) noexcept {
  if (p.len.size() != 2 || p.len[0] < kTile || p.len[1] < kTile) return false;
  for (std::size_t k = 0; k < K; ++k)
    if (p.s[k][1] != 0 && p.s[k][1] != 1 && (p.s[k][0] == 1 || p.s[k][0] == -1)) return true;
  return false;
}

// The tiled walk of a 2-D layout, split across the pool by bands of kTile
// rows (`grain` elements): row(pos, p, count) for each row of each tile, like
// `walk` (pos the row-major position, p[k] view k's element there). The
// tiles do not depend on the split.
template <std::size_t K, class Row>
inline void walk_tiles(const Layout<K>& p, std::size_t grain, Row&& row) {
  TV_ASSERT(p.len.size() == 2);
  const std::size_t cols = p.len[1];
  pool::parallel_for(p.n, pool::Policy(grain).in_units(kTile * cols), [&](std::size_t e0, std::size_t e1) {
    for_each_tile(e0 / cols, e1 / cols, cols, [&](std::size_t i0, std::size_t i1, std::size_t j0, std::size_t j1) {
      const std::ptrdiff_t jj = static_cast<std::ptrdiff_t>(j0);
      for (std::size_t i = i0; i < i1; ++i) {
        const std::ptrdiff_t ii = static_cast<std::ptrdiff_t>(i);
        const double* ptr[K];
        for (std::size_t k = 0; k < K; ++k) ptr[k] = p.first[k] + ii * p.s[k][0] + jj * p.s[k][1];
        row(i * cols + j0, ptr, j1 - j0);
      }
    });
  });
}

// The tiled walk of one view whose tiles are first gathered into a small
// block in row-major order (reads of whole runs along the view's unit-stride
// axis, so the cache misses overlap), then handed over row by row with unit
// stride: row(pos, src, count). Split as walk_tiles.
template <class Row>
inline void walk_tiles_gathered(const Layout<1>& p, std::size_t grain, Row&& row) {
  TV_ASSERT(p.len.size() == 2);
  const std::size_t cols = p.len[1];
  const std::ptrdiff_t s0 = p.s[0][0], s1 = p.s[0][1];
  const double* const first = p.first[0];
  pool::parallel_for(p.n, pool::Policy(grain).in_units(kTile * cols), [&](std::size_t e0, std::size_t e1) {
    alignas(64) double block[kTile * kTile];
    for_each_tile(e0 / cols, e1 / cols, cols, [&](std::size_t i0, std::size_t i1, std::size_t j0, std::size_t j1) {
      const std::size_t h = i1 - i0, w = j1 - j0;
      const double* base = first + static_cast<std::ptrdiff_t>(i0) * s0 + static_cast<std::ptrdiff_t>(j0) * s1;
      for (std::size_t j = 0; j < w; ++j) {
        const double* col = base + static_cast<std::ptrdiff_t>(j) * s1;
        for (std::size_t i = 0; i < h; ++i) block[i * kTile + j] = col[static_cast<std::ptrdiff_t>(i) * s0];
      }
      for (std::size_t i = 0; i < h; ++i) row((i0 + i) * cols + j0, block + i * kTile, w);
    });
  });
}

// ---------------------------------------------------------------------------
// Copies.

// Copies a view into another of the same shape: dst[i...] = src[i...] for
// every index (views of any strides; a source stride of 0 repeats; the two
// must not overlap). Length-1 axes are dropped, axes contiguous in both views
// merged, and the loops ordered for the destination's unit stride: runs are
// block copies, a pair of axes swapped between the views is copied in square
// tiles, and large copies are split across the worker pool. Every element is
// written once whatever the split.
void copy(double* dst, std::span<const std::ptrdiff_t> dst_strides, const double* src,
          std::span<const std::ptrdiff_t> src_strides, std::span<const std::size_t> shape);

// When the view's elements occupy one unbroken run of memory in some axis
// order (strides of either sign), gives the run's start relative to `first`
// (<= 0) and its length.
bool dense_run(std::span<const std::size_t> shape, std::span<const std::ptrdiff_t> strides, std::ptrdiff_t* start,
               std::size_t* len) noexcept;

// An owned copy of a view: a view filling one unbroken run is copied in
// memory order and keeps its strides; any other view is copied row-major.
NdArray owned_copy(const double* first, std::span<const std::size_t> shape, std::span<const std::ptrdiff_t> strides);

// ---------------------------------------------------------------------------
// Row-major data: the two helpers.

// Make a row-major copy: the elements of a view written to out[0..count) in
// row-major order; or all elements of `a` in a new buffer in row-major order
// (one block copy when `a` is row-major).
void row_major_copy(const double* first, std::span<const std::size_t> shape, std::span<const std::ptrdiff_t> strides,
                    double* out);
Buffer row_major_copy(const NdArray& a);

// Read in place or gather: the elements of `a` in row-major order, read in
// place when `a` is row-major, else from a row-major copy left in `keep`.
inline const double* row_major_read(const NdArray& a, Buffer& keep) {
  if (a.is_row_major()) return a.first();
  keep = row_major_copy(a);
  return keep.data();
}

}  // namespace trevask::strided
