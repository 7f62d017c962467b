// Picking elements by position or condition: ndarray.take, ndarray.put,
// extract and select_zq.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "core/strided.hpp"
#include "core/truth.hpp"
#include "indexing/indexing.hpp"
#include "indexing/pieces.hpp"
#include "shape/layout.hpp"

namespace trevask::indexing {

namespace {

// o[p] = c[p] != 0 ? x[p] : o[p] over [0, n): branch-free, vectorisable.
void blend(double* __restrict o, const double* __restrict c, const double* __restrict x, std::size_t n) {
  for (std::size_t p = 0; p < n; ++p) {
    const double keep = o[p], take = x[p];
    o[p] = c[p] != 0.0 ? take : keep;
  }
}

NdArray take_flat(const NdArray& a, const NdArray& indices) {
  Buffer itmp;
  const double* idx = strided::row_major_read(indices, itmp);
  const std::size_t m = indices.size();
  const std::uint64_t n = a.size();
  Buffer out = Buffer::uninit(m);
  double* o = out.data();
  // A source of another layout is read through a row-major copy when the
  // indices are many against its size: a copy costs about an element's
  // gather, a position of another layout a division per axis.
  Buffer atmp;
  const double* src = a.first();
  bool flat = a.is_row_major();
  if (!flat && m >= n / 8) {
    atmp = strided::row_major_copy(a);
    src = atmp.data();
    flat = true;
  }
  if (flat && n > 0 && n <= (std::uint64_t(1) << 53)) {
    // saturate_u64(v) < n exactly when v is not above 0 (position 0) or
    // below n (n is a whole float here), and then it is v's signed truncation
    const double nd = static_cast<double>(n);
    gather_for(m, [&](std::size_t b, std::size_t e) {
      for (std::size_t j = b; j < e; ++j) {
        const double v = idx[j];
        o[j] = !(v > 0.0) ? src[0] : v < nd ? src[static_cast<std::int64_t>(v)] : 0.0;
      }
    });
  } else if (flat) {
    gather_for(m, [&](std::size_t b, std::size_t e) {
      for (std::size_t j = b; j < e; ++j) {
        const std::uint64_t u = saturate_u64(idx[j]);
        o[j] = u < n ? src[u] : 0.0;
      }
    });
  } else {
    gather_for(m, [&](std::size_t b, std::size_t e) {
      for (std::size_t j = b; j < e; ++j) {
        const std::uint64_t u = saturate_u64(idx[j]);
        o[j] = u < n ? src[strided::offset_at(a.shape, a.strides, static_cast<std::size_t>(u))] : 0.0;
      }
    });
  }
  return NdArray::vector(std::move(out));
}

NdArray take_axis(const NdArray& a, const NdArray& indices, std::int64_t axis) {
  const std::size_t k = normalize_axis(axis, a.ndim());
  const std::int64_t L = static_cast<std::int64_t>(a.shape[k]);
  Buffer itmp;
  const double* idx = strided::row_major_read(indices, itmp);
  const std::size_t m = indices.size();
  Shape shape(a.shape);
  shape[k] = m;
  NdArray out = NdArray::uninit(Shape(shape));
  if (out.size() == 0) return out;
  if (L == 0) index_error("Index out of bounds");
  std::vector<std::ptrdiff_t> pos(m);
  const std::ptrdiff_t stride = a.strides[k];
  gather_for(m, [&](std::size_t b, std::size_t e) {
    for (std::size_t j = b; j < e; ++j) {
      std::int64_t p = saturate_i64(idx[j]);
      if (p < 0) p += L;
      if (p < 0 || p >= L) p = L - 1;
      pos[j] = static_cast<std::ptrdiff_t>(p) * stride;
    }
  });
  std::span<const std::size_t> inner_shape = a.shape.span().subspan(k + 1);
  std::span<const std::ptrdiff_t> inner_st = a.strides.span().subspan(k + 1);
  std::size_t inner = 1;
  for (std::size_t d : inner_shape) inner *= d;
  double* const o = out.buf.data();
  const double* src = a.first();
  const bool rm = a.is_row_major();
  const std::span<const std::size_t> outer = a.shape.span().first(k);
  const std::span<const std::ptrdiff_t> outer_st = a.strides.span().first(k);
  // Units: one per (outer position, index), each `inner` elements long.
  const std::size_t units = out.size() / inner;
  const std::ptrdiff_t* pp = pos.data();
  auto body = [&](std::size_t b, std::size_t e) {
    strided::Cursor<1> c(outer, {outer_st}, b / m);
    for (std::size_t u = b; u < e;) {
      // units [u, u + run): one outer position, indices j0, j0 + 1, ...
      const std::size_t j0 = u % m, run = std::min(m - j0, e - u);
      const double* s = src + c.off[0];
      double* w = o + u * inner;
      if (inner == 1) {
        for (std::size_t j = j0; j < j0 + run; ++j) *w++ = s[pp[j]];
      } else {
        for (std::size_t j = j0; j < j0 + run; ++j, w += inner) {
          if (rm)
            std::memcpy(w, s + pp[j], inner * sizeof(double));
          else
            strided::row_major_copy(s + pp[j], inner_shape, inner_st, w);
        }
      }
      u += run;
      c.next();
    }
  };
  if (inner == 1)
    gather_for(units, body);
  else
    pool::parallel_for(units, pool::whole_units(pool::piece_grain(units, out.size())), body);
  return out;
}

}  // namespace

NdArray take(const NdArray& a, const NdArray& indices, std::optional<std::int64_t> axis) {
  if (!axis) return take_flat(a, indices);
  return take_axis(a, indices, *axis);
}

namespace {

// A value bound for a flat position.
struct Placed {
  std::uint64_t p;
  double v;
};

// put's writes on the pool, in the sequential pass's effect. The index list
// is cut into chunks (of pool::kPutChunk positions at most), each first
// counted: its lowest and highest position written and how many it writes in
// each group of destinations (2^shift elements a group, at most
// 2^kPutGroupBits groups, so a group's writes stay in a cache's reach).
// - When no two chunks' ranges of positions overlap (sorted positions, or
//   positions in blocks), no element is written by two chunks: each chunk
//   writes its own in index order.
// - Otherwise each chunk sorts its positions into the groups, keeping index
//   order within a group, in its own stretch of a scratch run; then each
//   group is written by one piece, chunk by chunk, so in index order. Groups
//   write disjoint ranges, and where a position repeats the later index wins.
// position(j) as in `put`; only positions below usize (>= 1) are written.
inline constexpr unsigned kPutGroupBits = 8;

template <class Position>
void put_grouped(double* dst, std::uint64_t usize, std::size_t m, Position&& position, const double* val,
                 std::size_t nv) {
  const unsigned bits = static_cast<unsigned>(std::bit_width(usize - 1));
  const unsigned shift = bits > kPutGroupBits ? bits - kPutGroupBits : 0;
  const std::size_t groups = static_cast<std::size_t>((usize - 1) >> shift) + 1;
  const std::size_t per =
      pool::piece_length(m, {.least = pool::kGatherSplit.piece, .most = pool::kPutChunk, .per_thread = 4});
  const std::size_t chunks = (m + per - 1) / per;
  // bounds[c * (groups + 1) + g]: where chunk c's entries of group g begin in
  // the scratch run (and those of group g - 1 end); span[c]: the chunk's
  // lowest and highest position written (lowest > highest: none)
  std::vector<std::size_t> bounds(chunks * (groups + 1));
  std::vector<std::pair<std::uint64_t, std::uint64_t>> span(chunks);
  pool::parallel_for(chunks, pool::whole_units(1), [&](std::size_t b, std::size_t e) {
    for (std::size_t c = b; c < e; ++c) {
      const std::size_t lo = c * per, hi = std::min(m, lo + per);
      std::size_t* bd = bounds.data() + c * (groups + 1);
      std::fill(bd, bd + groups + 1, 0);
      std::uint64_t low = UINT64_MAX, high = 0;
      for (std::size_t j = lo; j < hi; ++j) {
        const std::uint64_t p = position(j);
        if (p < usize) {
          ++bd[(p >> shift) + 1];
          low = std::min(low, p);
          high = std::max(high, p);
        }
      }
      span[c] = {low, high};
      bd[0] = lo;
      for (std::size_t g = 0; g < groups; ++g) bd[g + 1] += bd[g];
    }
  });
  std::vector<std::pair<std::uint64_t, std::uint64_t>> used;
  for (const auto& s : span)
    if (s.first <= s.second) used.push_back(s);
  std::sort(used.begin(), used.end());
  bool apart = true;
  for (std::size_t i = 1; i < used.size() && apart; ++i) apart = used[i - 1].second < used[i].first;
  if (apart) {
    pool::parallel_for(chunks, pool::whole_units(1), [&](std::size_t b, std::size_t e) {
      for (std::size_t c = b; c < e; ++c) {
        const std::size_t lo = c * per, hi = std::min(m, lo + per);
        std::size_t cursor = lo % nv;
        for (std::size_t j = lo; j < hi; ++j) {
          const std::uint64_t p = position(j);
          if (p < usize) dst[p] = val[cursor];
          if (++cursor == nv) cursor = 0;
        }
      }
    });
    return;
  }
  // Scratch from the array allocator (its block cache spares the page faults
  // of a fresh mapping); raw storage, used as Placed entries only.
  static_assert(sizeof(Placed) == 2 * sizeof(double) && alignof(Placed) <= alignof(double));
  Buffer scratch = Buffer::uninit(2 * m);
  Placed* placed = reinterpret_cast<Placed*>(scratch.data());
  pool::parallel_for(chunks, pool::whole_units(1), [&](std::size_t b, std::size_t e) {
    std::vector<std::size_t> next(groups);
    for (std::size_t c = b; c < e; ++c) {
      const std::size_t lo = c * per, hi = std::min(m, lo + per);
      const std::size_t* bd = bounds.data() + c * (groups + 1);
      std::copy(bd, bd + groups, next.begin());
      std::size_t cursor = lo % nv;
      for (std::size_t j = lo; j < hi; ++j) {
        const std::uint64_t p = position(j);
        if (p < usize) placed[next[p >> shift]++] = {p, val[cursor]};
        if (++cursor == nv) cursor = 0;
      }
    }
  });
  const std::size_t grain = pool::piece_length(groups, {.least = 1});
  pool::parallel_for(groups, pool::whole_units(grain), [&](std::size_t b, std::size_t e) {
    for (std::size_t g = b; g < e; ++g)
      for (std::size_t c = 0; c < chunks; ++c) {
        const std::size_t* bd = bounds.data() + c * (groups + 1);
        for (std::size_t k = bd[g]; k < bd[g + 1]; ++k) dst[placed[k].p] = placed[k].v;
      }
  });
}

}  // namespace

void put(NdArray& arr, const NdArray& indices, const NdArray& values) {
  const std::int64_t size = static_cast<std::int64_t>(arr.size());
  Buffer itmp, vtmp;
  const double* idx = strided::row_major_read(indices, itmp);
  const double* val = strided::row_major_read(values, vtmp);
  const std::size_t m = indices.size(), nv = values.size();
  if (!arr.is_row_major()) value_error("put requires contiguous array");
  // Positions: signed, plus size once; below size (as unsigned) is written.
  auto position = [idx, size](std::size_t j) -> std::uint64_t {
    std::int64_t p = saturate_i64(idx[j]);
    if (p < 0) p += size;
    return static_cast<std::uint64_t>(p);
  };
  const std::uint64_t usize = static_cast<std::uint64_t>(size);
  if (nv == 0) {
    // Checked before anything is written.
    const bool none = all_pieces(m, [&](std::size_t b, std::size_t e) {
      for (std::size_t j = b; j < e; ++j)
        if (position(j) < usize) return false;
      return true;
    });
    if (!none) value_error("put requires non-empty values");
    return;
  }
  if (usize == 0) return;
  double* dst = arr.first();
  if (!pool::stays_on_caller(m, pool::kGatherSplit)) {
    put_grouped(dst, usize, m, position, val, nv);
    return;
  }
  std::size_t cursor = 0;
  for (std::size_t j = 0; j < m; ++j) {
    const std::uint64_t p = position(j);
    if (p < usize) dst[p] = val[cursor];
    if (++cursor == nv) cursor = 0;
  }
}

NdArray extract(const NdArray& cond, const NdArray& src) {
  Buffer ctmp, stmp;
  const double* c = strided::row_major_read(cond, ctmp);
  const double* s = strided::row_major_read(src, stmp);
  const std::size_t n = std::min(cond.size(), src.size());
  auto count = [c](std::size_t lo, std::size_t hi) {
    return static_cast<std::size_t>(truth::count_nonzero(c + lo, hi - lo));
  };
  return compact(n, count, [c, s](std::size_t lo, std::size_t hi, double* o, std::size_t cap) {
    return compact_run(lo, hi, o, cap, [s](std::size_t i) { return s[i]; }, [c](std::size_t i) { return c[i] != 0.0; });
  });
}

NdArray select(std::span<const NdArray* const> conds, std::span<const NdArray* const> choices, double dflt) {
  const std::size_t pairs = conds.size();
  // The checks of every pair, in order, before any work.
  for (std::size_t m = 0; m < pairs; ++m) {
    if (!conds[m]->is_row_major()) value_error("Non-contiguous condition array");
    if (!choices[m]->is_row_major()) value_error("Non-contiguous choice array");
  }
  NdArray out = NdArray::uninit(Shape(conds[0]->shape));
  const std::size_t total = out.size();
  double* o = out.buf.data();
  // Block by block, every pair in list order: the block stays in cache.
  constexpr std::size_t kBlock = 2048;
  gather_for(total, [&](std::size_t pb, std::size_t pe) {
    for (std::size_t b = pb; b < pe; b += kBlock) {
      const std::size_t e = std::min(pe, b + kBlock);
      std::fill(o + b, o + e, dflt);
      for (std::size_t m = 0; m < pairs; ++m) {
        const NdArray& c = *conds[m];
        const NdArray& x = *choices[m];
        const std::size_t n = std::min({c.size(), e, x.size()});
        if (n > b) blend(o + b, c.first() + b, x.first() + b, n - b);
      }
    }
  });
  return out;
}

}  // namespace trevask::indexing
