// Ordering: sorts along an axis, lexsort, partitions, sorted search, binning
// and unique values.
//
// Every sort is stable and orders numbers by value (+0.0 and -0.0 tie) with
// NaN after every number (nan_last_less). Runs are sorted by a stable MSD
// radix sort on keys that encode exactly that order, short runs by insertion
// sort with nan_last_less; both give the same arrangement.
//
// The sorts, selections and unique values report their work to the call's
// `Interrupt` in blocks (core/interrupt.hpp): a sort of 10^8 elements runs
// for seconds, and Ctrl-C ends it.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "core/interrupt.hpp"
#include "core/lanes.hpp"
#include "core/numeric.hpp"
#include "core/strided.hpp"
#include "ordering/ordering.hpp"
#include "ordering/radix.hpp"

namespace trevask::ordering {
namespace {

// ---------------------------------------------------------------------------
// Order keys (`nan_last_key`, core/numeric.hpp) and the sorts of one run
// (the radix sort is radix.cpp)

inline std::uint64_t bits_of(double x) {
  std::uint64_t u;
  std::memcpy(&u, &x, sizeof u);
  return u;
}
inline double double_of(std::uint64_t u) {
  double x;
  std::memcpy(&x, &u, sizeof x);
  return x;
}

// Storage for at least n elements, contents unspecified (nothing is zeroed),
// kept across uses.
template <class T>
class Space {
 public:
  T* get(std::size_t n) {
    if (n > cap_) {
      p_ = std::make_unique_for_overwrite<T[]>(n);
      cap_ = n;
    }
    return p_.get();
  }

 private:
  std::unique_ptr<T[]> p_;
  std::size_t cap_ = 0;
};

// Per-task work space, reused across lanes.
struct Scratch {
  Space<std::uint64_t> keys, keys_tmp;
  Space<KeyPos> pairs, pairs_tmp;
  std::vector<double> zeros, nans;
};

// Stable sort of v[0..n) in place: numbers ascending, zeros and NaNs each in
// their input order (signs and payloads kept), NaNs last.
void sort_values(double* v, std::size_t n, Scratch& s, Meter& meter) {
  if (n <= kInsertionMax) {
    for (std::size_t i = 1; i < n; ++i) {
      const double x = v[i];
      std::size_t j = i;
      for (; j > 0 && nan_last_less(x, v[j - 1]); --j) v[j] = v[j - 1];
      v[j] = x;
    }
    return;
  }
  s.zeros.clear();
  s.nans.clear();
  std::uint64_t* k = s.keys.get(n);
  in_blocks(n, meter, [&](std::size_t b, std::size_t e) {
    for (std::size_t i = b; i < e; ++i) {
      const double x = v[i];
      k[i] = nan_last_key(x);
      if (k[i] == kNanLastZeroKey)
        s.zeros.push_back(x);
      else if (k[i] == kNanLastNanKey)
        s.nans.push_back(x);
    }
  });
  radix_sort(k, s.keys_tmp.get(n), n, meter);
  std::size_t zi = 0, ni = 0;
  in_blocks(n, meter, [&](std::size_t b, std::size_t e) {
    for (std::size_t i = b; i < e; ++i) {
      const std::uint64_t key = k[i];
      v[i] = key == kNanLastZeroKey ? s.zeros[zi++] : key == kNanLastNanKey ? s.nans[ni++] : nan_last_key_value(key);
    }
  });
}

// Stable sort of positions by the values at them: p[i].key must hold
// nan_last_key of the value, p[i].pos its position.
void sort_pairs(KeyPos* p, std::size_t n, Scratch& s, Meter& meter) {
  radix_sort(p, s.pairs_tmp.get(n), n, meter);
}

// ---------------------------------------------------------------------------
// Sorting along an axis

// Every lane of `axis` sorted (Arg: the positions along the axis that sort
// it, as floats), in a row-major result of the input's shape. A 1-D input is
// sorted on the calling thread; more axes give lane ranges to the pool. Each
// lane reports its work to `interrupt`.
template <bool Arg>
NdArray sort_along(const NdArray& x, std::int64_t axis_arg, Interrupt& interrupt) {
  const std::size_t axis = normalize_axis(axis_arg, x.ndim());
  const AxisView v = axis_view(x, axis);
  const LaneGeometry g = lane_geometry(x.shape, axis);
  NdArray out = NdArray::uninit(Shape(x.shape));
  double* o = out.first();
  const std::size_t n = v.n;
  if (n == 0 || v.outputs == 0) return out;  // no elements
  auto lanes = [&](std::size_t b, std::size_t e) {
    Meter meter(interrupt);
    Scratch s;
    Space<double> lane;  // for lanes that are not read in place
    for_each_run(v, b, e, [&](std::size_t first_out, std::ptrdiff_t base, std::size_t len) {
      for (std::size_t j = 0; j < len; ++j) {
        const double* q = v.first + base + static_cast<std::ptrdiff_t>(j) * v.t;
        double* w = o + g.start(first_out + j);
        if constexpr (Arg) {
          KeyPos* p = s.pairs.get(n);
          const std::ptrdiff_t sk = v.sk;  // locals: the stores below could alias the views' fields
          const std::size_t gs = g.s;
          in_blocks(n, meter, [&](std::size_t kb, std::size_t ke) {
            for (std::size_t k = kb; k < ke; ++k) p[k] = {nan_last_key(q[static_cast<std::ptrdiff_t>(k) * sk]), k};
          });
          sort_pairs(p, n, s, meter);
          in_blocks(n, meter, [&](std::size_t kb, std::size_t ke) {
            for (std::size_t k = kb; k < ke; ++k) w[k * gs] = static_cast<double>(p[k].pos);
          });
        } else {
          if (v.sk == 1 && g.s == 1) {
            copy_run(w, q, n);
            sort_values(w, n, s, meter);
          } else {
            double* l = lane.get(n);
            for (std::size_t k = 0; k < n; ++k) l[k] = q[static_cast<std::ptrdiff_t>(k) * v.sk];
            sort_values(l, n, s, meter);
            for (std::size_t k = 0; k < n; ++k) w[k * g.s] = l[k];
          }
          meter.step(n);  // the copies, and short lanes (sorted by insertion) alike
        }
      }
    });
  };
  if (x.ndim() == 1)
    lanes(0, v.outputs);
  else
    parallel_lanes(v.outputs, n ? n * 8 : 1, lanes);
  return out;
}

}  // namespace

NdArray sort(const NdArray& x, std::int64_t axis, Interrupt& interrupt) {
  return sort_along<false>(x, axis, interrupt);
}

NdArray argsort(const NdArray& x, std::int64_t axis, Interrupt& interrupt) {
  return sort_along<true>(x, axis, interrupt);
}

NdArray sort_complex(const NdArray& x, Interrupt& interrupt) {
  Buffer b = strided::row_major_copy(x);
  Scratch s;
  Meter meter(interrupt);
  sort_values(b.data(), b.size(), s, meter);
  if (b.empty()) return NdArray::vector(std::move(b));
  return NdArray::from_shape_vec(Shape(x.shape), std::move(b));
}

// ---------------------------------------------------------------------------
// lexsort

NdArray lexsort(const std::vector<NdArray>& keys, Interrupt& interrupt) {
  if (keys.empty()) return NdArray::vector(Buffer());
  const std::size_t n = keys[0].size();
  for (const NdArray& k : keys)
    if (k.ndim() != 1 || k.shape[0] < n) value_error("keys must be 1-D arrays at least as long as the first key");
  // Stable passes from the first key to the last: the last key decides first,
  // ties (equal numbers, zeros, NaNs) fall through to the earlier keys.
  Scratch s;
  Meter meter(interrupt);
  KeyPos* p = s.pairs.get(n);
  in_blocks(n, meter, [&](std::size_t b, std::size_t e) {
    for (std::size_t i = b; i < e; ++i) p[i].pos = i;
  });
  for (const NdArray& k : keys) {
    const double* q = k.first();
    const std::ptrdiff_t st = k.strides[0];
    in_blocks(n, meter, [&](std::size_t b, std::size_t e) {
      for (std::size_t i = b; i < e; ++i) p[i].key = nan_last_key(q[static_cast<std::ptrdiff_t>(p[i].pos) * st]);
    });
    sort_pairs(p, n, s, meter);
  }
  Buffer out = Buffer::uninit(n);
  in_blocks(n, meter, [&](std::size_t b, std::size_t e) {
    for (std::size_t i = b; i < e; ++i) out[i] = static_cast<double>(p[i].pos);
  });
  return NdArray::vector(std::move(out));
}

// ---------------------------------------------------------------------------
// partition and argpartition

namespace {

// kth values in the given order: n added once to a negative one, each must
// then lie in [0, n); sorted ascending without repeats.
std::vector<std::size_t> normalize_kth(const std::vector<std::int64_t>& kth, std::size_t n) {
  std::vector<std::size_t> out;
  out.reserve(kth.size());
  const std::int64_t sn = static_cast<std::int64_t>(n);
  for (std::int64_t k : kth) {
    if (k < 0) k += sn;
    if (k < 0 || k >= sn) value_error("kth out of bounds");
    out.push_back(static_cast<std::size_t>(k));
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// Narrows v[0..n) around position k and gives the value p found there:
// median-of-three swaps, then a split of the active range around the middle
// value into the values that precede it and the rest, giving a boundary j
// (lo <= j < hi) with no value of v[lo..j] after any value of v[j+1..hi];
// once at most five values remain, an insertion sort. Every comparison is
// nan_last_less. The split is branch-free, through tmp (n values).
double select_kth(double* v, std::size_t n, std::size_t k, double* tmp, Meter& meter) {
  TV_ASSERT(k < n);
  if (n == 1) return v[0];
  std::size_t lo = 0, hi = n - 1;
  while (hi - lo >= 5) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if (nan_last_less(v[mid], v[lo])) std::swap(v[lo], v[mid]);
    if (nan_last_less(v[hi], v[lo])) std::swap(v[lo], v[hi]);
    if (nan_last_less(v[hi], v[mid])) std::swap(v[mid], v[hi]);
    const double pivot = v[mid];
    const bool nan_pivot = std::isnan(pivot);
    // front: x precedes the pivot (nan_last_less(x, pivot)); back: the rest
    auto split = [&](auto front) {
      std::ptrdiff_t f = static_cast<std::ptrdiff_t>(lo), b = static_cast<std::ptrdiff_t>(hi);
      in_blocks(hi - lo + 1, meter, [&](std::size_t ib, std::size_t ie) {
        for (std::size_t i = lo + ib; i < lo + ie; ++i) {
          const double x = v[i];
          const bool c = front(x);
          tmp[f] = x;  // both ends written, one cursor moved: no branch; a
          tmp[b] = x;  // slot written too early is written again later
          f += c;
          b -= !c;
        }
      });
      std::memcpy(v + lo, tmp + lo, (hi - lo + 1) * sizeof(double));
      return static_cast<std::size_t>(f) - lo;  // the front's size
    };
    std::size_t before = nan_pivot ? split([](double x) { return !std::isnan(x); })
                                   : split([pivot](double x) { return x < pivot; });
    if (before == 0) {
      // nothing precedes the pivot: split off the values tied with it
      // (!nan_last_less(pivot, x)), which all hold the value of rank k if k
      // falls among them
      before = nan_pivot ? hi - lo + 1 : split([pivot](double x) { return x <= pivot; });
      if (k < lo + before) return v[k];
    }
    const std::size_t j = lo + before - 1;  // lo <= j < hi: the pivot is in the back
    if (k <= j)
      hi = j;
    else
      lo = j + 1;
  }
  for (std::size_t i = lo + 1; i <= hi; ++i) {
    const double x = v[i];
    std::size_t j = i;
    for (; j > lo && nan_last_less(x, v[j - 1]); --j) v[j] = v[j - 1];
    v[j] = x;
  }
  return v[k];
}

// The values < p, then == p, then the rest (NaN included), each group in
// order; tmp holds n values.
void split_three_way(double* v, std::size_t n, double p, double* tmp, Meter& meter) {
  std::size_t lt = 0, eq = 0;
  in_blocks(n, meter, [&](std::size_t b, std::size_t e) {
    for (std::size_t i = b; i < e; ++i) {
      lt += v[i] < p;
      eq += v[i] == p;
    }
  });
  std::size_t at[3] = {0, lt, lt + eq};
  in_blocks(n, meter, [&](std::size_t b, std::size_t e) {
    for (std::size_t i = b; i < e; ++i) {
      const double x = v[i];
      const int group = x < p ? 0 : 2 - (x == p);  // branch-free
      tmp[at[group]++] = x;
    }
  });
  std::memcpy(v, tmp, n * sizeof(double));
}

struct ValPos {
  double value;
  std::uint64_t pos;
};

// Lomuto selection with a middle pivot and the ordered `<`. Each round
// walks its whole range, and a range of ties shrinks by one a round: the
// rounds report their work.
void argpartition_select(ValPos* v, std::size_t n, std::size_t k, Meter& meter) {
  std::size_t lo = 0, hi = n - 1;
  for (;;) {
    const std::size_t mid = lo + (hi - lo) / 2;
    std::swap(v[mid], v[hi]);
    const double pivot = v[hi].value;
    std::size_t j = lo;
    in_blocks(hi - lo, meter, [&](std::size_t tb, std::size_t te) {
      for (std::size_t t = lo + tb; t < lo + te; ++t) {
        if (v[t].value < pivot) {
          std::swap(v[j], v[t]);
          ++j;
        }
      }
    });
    std::swap(v[j], v[hi]);
    if (j == k) return;
    if (j < k)
      lo = j + 1;
    else
      hi = j - 1;  // j > k >= lo, so j >= 1
    if (!(lo < hi)) return;
  }
}

template <bool Arg>
NdArray partition_along(const NdArray& x, const std::vector<std::int64_t>& kth, std::int64_t axis_arg,
                        Interrupt& interrupt) {
  const std::size_t axis = normalize_axis(axis_arg, x.ndim());
  const std::vector<std::size_t> ks = normalize_kth(kth, x.shape[axis]);
  const AxisView v = axis_view(x, axis);
  const LaneGeometry g = lane_geometry(x.shape, axis);
  NdArray out = NdArray::uninit(Shape(x.shape));
  double* o = out.first();
  const std::size_t n = v.n;
  if (x.size() == 0) return out;  // no lanes to work on, or only empty ones
  // a row-major lane along the last axis is worked on in the result itself
  const bool in_place = v.sk == 1 && g.s == 1;
  // lane ranges on the pool above the grain; each lane is worked on alone
  auto lanes = [&](std::size_t b, std::size_t e) {
    Meter meter(interrupt);
    Space<double> lane, tmp;
    Space<ValPos> pairs;
    for_each_run(v, b, e, [&](std::size_t first_out, std::ptrdiff_t base, std::size_t len) {
      for (std::size_t j = 0; j < len; ++j) {
        const std::size_t a = first_out + j;
        const double* q = v.first + base + static_cast<std::ptrdiff_t>(j) * v.t;
        double* w = o + g.start(a);
        if constexpr (Arg) {
          ValPos* pv = pairs.get(n);
          for (std::size_t k = 0; k < n; ++k) pv[k] = {q[static_cast<std::ptrdiff_t>(k) * v.sk], g.offset(a, k)};
          if (n > 1)
            for (std::size_t k : ks) argpartition_select(pv, n, k, meter);
          for (std::size_t k = 0; k < n; ++k) w[k * g.s] = static_cast<double>(pv[k].pos);
        } else {
          double* l = in_place ? w : lane.get(n);
          for (std::size_t k = 0; k < n; ++k) l[k] = q[static_cast<std::ptrdiff_t>(k) * v.sk];
          for (std::size_t k : ks) {
            double* t = tmp.get(n);
            split_three_way(l, n, select_kth(l, n, k, t, meter), t, meter);
          }
          if (!in_place)
            for (std::size_t k = 0; k < n; ++k) w[k * g.s] = l[k];
        }
        meter.step(n);  // the copies, and short lanes alike
      }
    });
  };
  parallel_lanes(v.outputs, std::max<std::size_t>(n * ks.size(), 1) * 4, lanes);
  return out;
}

}  // namespace

NdArray partition(const NdArray& x, const std::vector<std::int64_t>& kth, std::int64_t axis, Interrupt& interrupt) {
  if (x.ndim() == 0) return x.clone();
  return partition_along<false>(x, kth, axis, interrupt);
}

NdArray argpartition(const NdArray& x, const std::vector<std::int64_t>& kth, std::int64_t axis,
                     Interrupt& interrupt) {
  if (x.ndim() == 0) return NdArray::scalar(0.0);
  return partition_along<true>(x, kth, axis, interrupt);
}

// ---------------------------------------------------------------------------
// Sorted search and binning

namespace {

// The number of leading elements for which pred holds, by bisection (pred
// must hold on a prefix). `at(i)` reads element i.
template <class At, class Pred>
std::size_t leading_count(std::size_t n, At at, Pred pred) {
  std::size_t lo = 0;
  while (n > 0) {
    const std::size_t half = n / 2;
    if (pred(at(lo + half))) {
      lo += half + 1;
      n -= half + 1;
    } else {
      n = half;
    }
  }
  return lo;
}

// The number of leading sorted edges b <= e (NaN edges sit last and never
// count; a NaN e counts none). Branch-free bisection.
inline std::size_t edges_at_most(const double* b, std::size_t n, double e) {
  if (n == 0) return 0;
  const double* base = b;
  while (n > 1) {
    const std::size_t half = n / 2;
    base = (base[half] <= e) ? base + half : base;
    n -= half;
  }
  return static_cast<std::size_t>(base - b) + (*base <= e);
}

}  // namespace

std::size_t searchsorted(const NdArray& a, double v, std::string_view side) {
  bool right = false;
  if (side == "right")
    right = true;
  else if (side != "left")
    value_error("side must be 'left' or 'right'");
  // element i in row-major order, read in place
  const double* first = a.first();
  const bool row_major = a.is_row_major();
  auto at = [&](std::size_t i) {
    return first[row_major ? static_cast<std::ptrdiff_t>(i) : strided::offset_at(a.shape, a.strides, i)];
  };
  const std::size_t n = a.size();
  if (right) return leading_count(n, at, [v](double d) { return d <= v; });
  return leading_count(n, at, [v](double d) { return d < v; });
}

NdArray digitize(const NdArray& x, const NdArray& bins, Interrupt& interrupt) {
  Buffer edges = strided::row_major_copy(bins);
  {
    Scratch s;
    Meter meter(interrupt);
    sort_values(edges.data(), edges.size(), s, meter);
  }
  const std::size_t n = x.size();
  Buffer held;
  const double* src = strided::row_major_read(x, held);
  Buffer out = Buffer::uninit(n);
  double* o = out.data();
  const double* eb = edges.data();
  const std::size_t ne = edges.size();
  std::size_t work = 1;
  for (std::size_t m = ne; m > 1; m >>= 1) ++work;
  parallel_lanes(n, work, [&](std::size_t b, std::size_t e) {
    Meter meter(interrupt);
    in_blocks(
        e - b, meter,
        [&](std::size_t ib, std::size_t ie) {
          for (std::size_t i = b + ib; i < b + ie; ++i) o[i] = static_cast<double>(edges_at_most(eb, ne, src[i]));
        },
        work);
  });
  return NdArray::vector(std::move(out));
}

// ---------------------------------------------------------------------------
// Unique values

// Distinct bit patterns, ascending as unsigned 64-bit integers.
NdArray unique(const NdArray& a, Interrupt& interrupt) {
  Buffer b = strided::row_major_copy(a);
  const std::size_t n = b.size();
  Meter meter(interrupt);
  Space<std::uint64_t> ks, tmp;
  std::uint64_t* k = ks.get(n);
  in_blocks(n, meter, [&](std::size_t ib, std::size_t ie) {
    for (std::size_t i = ib; i < ie; ++i) k[i] = bits_of(b[i]);
  });
  radix_sort(k, tmp.get(n), n, meter);
  std::size_t m = 0;
  for (std::size_t i = 0; i < n; ++i)
    if (m == 0 || k[i] != k[m - 1]) k[m++] = k[i];
  Buffer out = Buffer::uninit(m);
  for (std::size_t i = 0; i < m; ++i) out[i] = double_of(k[i]);
  return NdArray::vector(std::move(out));
}

constexpr double kUniqueTol = 1e-15;

// Pairs (value, position) stably sorted by value; a group takes a pair while
// |y - f| < 1e-15, f being the group's first value. inverse[i]: the first
// group u with |x - u| < 1e-15, else 0.
UniqueFull unique_full(const NdArray& a, bool want_inverse, Interrupt& interrupt) {
  Buffer x = strided::row_major_copy(a);
  const std::size_t n = x.size();
  Scratch s;
  Meter meter(interrupt);
  KeyPos* p = s.pairs.get(n);
  in_blocks(n, meter, [&](std::size_t b, std::size_t e) {
    for (std::size_t i = b; i < e; ++i) p[i] = {nan_last_key(x[i]), i};
  });
  sort_pairs(p, n, s, meter);
  UniqueFull r;
  std::vector<double> firsts;
  std::vector<std::uint64_t> starts, counts;
  if (want_inverse) r.inverse = Buffer::uninit(n);
  in_blocks(n, meter, [&](std::size_t b, std::size_t e) {
    for (std::size_t i = b; i < e; ++i) {
      const double y = x[p[i].pos];
      if (!firsts.empty() && std::fabs(y - firsts.back()) < kUniqueTol) {
        ++counts.back();
      } else {
        firsts.push_back(y);
        starts.push_back(p[i].pos);
        counts.push_back(1);
      }
      // The first group within 1e-15 of y is its own group when y lies within
      // 1e-15 of that group's first value f, and none otherwise: every earlier
      // first value f' is at most f, and f - f' >= 1e-15, so y - f' >= 1e-15
      // (differences of sorted values round monotonically). Infinities and
      // NaN are within 1e-15 of nothing.
      if (want_inverse)
        r.inverse[p[i].pos] = std::fabs(y - firsts.back()) < kUniqueTol ? static_cast<double>(firsts.size() - 1) : 0.0;
    }
  });
  const std::size_t g = firsts.size();
  r.values = Buffer::from(firsts.data(), g);
  r.index = Buffer::uninit(g);
  r.counts = Buffer::uninit(g);
  for (std::size_t i = 0; i < g; ++i) {
    r.index[i] = static_cast<double>(starts[i]);
    r.counts[i] = static_cast<double>(counts[i]);
  }
  return r;
}

}  // namespace trevask::ordering
