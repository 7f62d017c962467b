#include "core/ndarray.hpp"

#include <pthread.h>
#include <sys/mman.h>

#include <mutex>

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "core/pool.hpp"

namespace trevask {

std::string shape_error_text(ShapeErr kind) {
  switch (kind) {
    case ShapeErr::IncompatibleShape: return "ShapeError/IncompatibleShape: incompatible shapes";
    case ShapeErr::IncompatibleLayout: return "ShapeError/IncompatibleLayout: incompatible memory layout";
    case ShapeErr::RangeLimited: return "ShapeError/RangeLimited: the shape does not fit in type limits";
    case ShapeErr::OutOfBounds: return "ShapeError/OutOfBounds: out of bounds indexing";
    case ShapeErr::Unsupported: return "ShapeError/Unsupported: unsupported operation";
    case ShapeErr::Overflow: return "ShapeError/Overflow: arithmetic overflow";
  }
  return "ShapeError/Unsupported: unsupported operation";
}

namespace {

constexpr std::size_t kHuge = std::size_t(2) << 20;

// Fresh zero pages, 2 MiB-aligned so the kernel can back them with huge pages.
void* map_pages(std::size_t bytes) {
  void* raw = mmap(nullptr, bytes + kHuge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) throw std::bad_alloc();
  const auto addr = reinterpret_cast<std::uintptr_t>(raw);
  const std::uintptr_t aligned = (addr + kHuge - 1) & ~(kHuge - 1);
  if (aligned > addr) munmap(raw, aligned - addr);
  const std::uintptr_t end = addr + bytes + kHuge;
  if (end > aligned + bytes) munmap(reinterpret_cast<void*>(aligned + bytes), end - (aligned + bytes));
  madvise(reinterpret_cast<void*>(aligned), bytes, MADV_HUGEPAGE);
  return reinterpret_cast<void*>(aligned);
}

// Recently released large blocks, kept for reuse: a new large buffer of
// which every element will be written takes one instead of faulting in
// fresh pages. Bounded in count and bytes; any thread may use it.
class BlockCache {
 public:
  // A block of at least `bytes` (and at most twice that); sets `bytes` to its size.
  void* take(std::size_t& bytes) {
    std::lock_guard<std::mutex> lock(mu_);
    std::size_t best = kSlots;
    for (std::size_t i = 0; i < n_; ++i)
      if (blocks_[i].bytes >= bytes && blocks_[i].bytes <= 2 * bytes &&
          (best == kSlots || blocks_[i].bytes < blocks_[best].bytes))
        best = i;
    if (best == kSlots) return nullptr;
    void* p = blocks_[best].p;
    bytes = blocks_[best].bytes;
    held_ -= bytes;
    blocks_[best] = blocks_[--n_];
    return p;
  }
  bool put(void* p, std::size_t bytes) {
    std::lock_guard<std::mutex> lock(mu_);
    if (n_ == kSlots || held_ + bytes > kMaxBytes) return false;
    blocks_[n_++] = {p, bytes};
    held_ += bytes;
    return true;
  }
  void lock() { mu_.lock(); }
  void unlock() { mu_.unlock(); }

 private:
  static constexpr std::size_t kSlots = 16;
  static constexpr std::size_t kMaxBytes = std::size_t(256) << 20;
  struct Block {
    void* p;
    std::size_t bytes;
  };
  std::mutex mu_;
  Block blocks_[kSlots] = {};
  std::size_t n_ = 0, held_ = 0;
};

BlockCache& block_cache() {
  static BlockCache* cache = new BlockCache();  // lives until the process ends
  return *cache;
}

// A fork waits until no thread is inside the cache, so that a child gets it
// whole and unlocked.
[[maybe_unused]] const int g_fork_handlers = pthread_atfork([] { block_cache().lock(); },
                                                            [] { block_cache().unlock(); },
                                                            [] { block_cache().unlock(); });

}  // namespace

void Buffer::allocate(std::size_t n, bool zero) {
  if (n == 0) return;
  // room for the rounding to whole huge pages and the alignment slack below
  if (n > (SIZE_MAX - 4 * kHuge) / sizeof(double)) throw std::bad_alloc();
  if (n >= kMapThreshold) {
    std::size_t bytes = (n * sizeof(double) + kHuge - 1) & ~(kHuge - 1);
    void* p = zero ? nullptr : block_cache().take(bytes);
    if (!p) p = map_pages(bytes);
    p_ = static_cast<double*>(p);
    n_ = n;
    cap_ = bytes / sizeof(double);
    mapped_ = true;
    return;
  }
  void* p = zero ? std::calloc(n, sizeof(double)) : std::malloc(n * sizeof(double));
  if (!p) throw std::bad_alloc();
  p_ = static_cast<double*>(p);
  n_ = cap_ = n;
}

void Buffer::regrow(std::size_t cap) {
  if (cap > SIZE_MAX / sizeof(double)) throw std::bad_alloc();
  if (mapped_) {
    void* p = std::malloc(cap * sizeof(double));
    if (!p) throw std::bad_alloc();
    std::memcpy(p, p_, std::min(n_, cap) * sizeof(double));
    release();
    p_ = static_cast<double*>(p);
    cap_ = cap;
    return;
  }
  void* p = std::realloc(p_, cap * sizeof(double));
  if (!p) throw std::bad_alloc();
  p_ = static_cast<double*>(p);
  cap_ = cap;
}

void Buffer::release() noexcept {
  if (mapped_) {
    const std::size_t bytes = cap_ * sizeof(double);
    if (!block_cache().put(p_, bytes)) munmap(p_, bytes);
  } else {
    std::free(p_);
  }
  mapped_ = false;
}

namespace {
// Below this, one thread saturates what a copy can get.
constexpr std::size_t kBulkGrain = std::size_t(1) << 18;
}  // namespace

void copy_elements(double* dst, const double* src, std::size_t n) {
  pool::parallel_for(n, kBulkGrain, [&](std::size_t b, std::size_t e) {
    std::memcpy(dst + b, src + b, (e - b) * sizeof(double));
  });
}

void fill_elements(double* dst, std::size_t n, double v) {
  pool::parallel_for(n, kBulkGrain, [&](std::size_t b, std::size_t e) { std::fill(dst + b, dst + e, v); });
}

Buffer Buffer::from(const double* src, std::size_t n) {
  Buffer b = uninit(n);
  copy_elements(b.p_, src, n);
  return b;
}

Buffer Buffer::filled(std::size_t n, double v) {
  if (v == 0.0 && !std::signbit(v)) return zeroed(n);
  Buffer b = uninit(n);
  fill_elements(b.p_, n, v);
  return b;
}

std::size_t checked_count(std::span<const std::size_t> shape) {
  std::size_t nonzero = 1;
  bool any_zero = false;
  for (std::size_t d : shape) {
    if (d == 0) {
      any_zero = true;
      continue;
    }
    if (__builtin_mul_overflow(nonzero, d, &nonzero) || nonzero > static_cast<std::size_t>(PTRDIFF_MAX))
      shape_error(ShapeErr::Overflow);
  }
  return any_zero ? 0 : nonzero;
}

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
  if (total < (std::size_t(1) << 18)) {
    copy_nest(dst, src, axes, tiled, 0, n0);
    return;
  }
  const std::size_t grain = std::max<std::size_t>(1, (std::size_t(1) << 17) / (total / n0));
  pool::parallel_for(n0, grain, [&](std::size_t lo, std::size_t hi) { copy_nest(dst, src, axes, tiled, lo, hi); });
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
