#include "core/buffer.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <mutex>

#include "core/pool.hpp"

namespace trevask {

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


// Released small heap blocks kept for reuse, in stacks that threads own: a
// thread takes a free stack, found from its thread pointer (which no other
// living thread shares), at its first release of a small block, and is then
// the only one to touch it, so the stacks need no lock. A thread that finds
// no stack (a few probes) uses the heap. A stack whose thread has ended
// passes to the next thread with the same thread pointer (the two never
// run at once). Stack c holds blocks of at least 2 << c elements. With
// AddressSanitizer, a kept block and the part of a block past the buffer's
// length are poisoned, so that reads and writes there are still reported.
constexpr std::size_t kStacks = 64;
constexpr std::size_t kProbes = 4;
constexpr std::size_t kClasses = 4;
constexpr std::size_t kDepth = 16;
struct alignas(64) BlockStack {
  std::atomic<std::uintptr_t> owner{0};
  std::uint8_t count[kClasses] = {};
  double* blocks[kClasses][kDepth];
};
BlockStack g_stacks[kStacks];

// The calling thread's stack; with `take`, a free one becomes it when it has none.
inline BlockStack* own_stack(bool take) noexcept {
  const auto self = reinterpret_cast<std::uintptr_t>(__builtin_thread_pointer());
  const std::size_t h = static_cast<std::size_t>((self >> 12) ^ (self >> 18) ^ (self >> 24));
  for (std::size_t i = 0; i < kProbes; ++i) {
    BlockStack& s = g_stacks[(h + i) % kStacks];
    std::uintptr_t o = s.owner.load(std::memory_order_acquire);
    if (o == self) return &s;
    if (o == 0 && take && s.owner.compare_exchange_strong(o, self, std::memory_order_acq_rel)) return &s;
  }
  return nullptr;
}

#if defined(__SANITIZE_ADDRESS__)
inline void poison(const double* p, std::size_t elements) { ASAN_POISON_MEMORY_REGION(p, elements * sizeof(double)); }
#else
inline void poison(const double*, std::size_t) {}
#endif
inline void unpoison(const double* p, std::size_t elements) { sanitizer_unpoison(p, elements); }

[[gnu::noinline]] double* new_block(std::size_t elements) {
  void* p = std::malloc(elements * sizeof(double));
  if (!p) throw std::bad_alloc();
  return static_cast<double*>(p);
}

}  // namespace

void Buffer::allocate_small(std::size_t n, bool zero) {
  // the smallest class that holds n
  const std::size_t c = n <= 2 ? 0 : static_cast<std::size_t>(std::bit_width(n - 1)) - 1;
  const std::size_t cap = std::size_t(2) << c;
  BlockStack* s = own_stack(false);
  double* p = s && s->count[c] ? s->blocks[c][--s->count[c]] : new_block(cap);
  unpoison(p, n);
  poison(p + n, cap - n);
  if (zero) {
#if defined(__SANITIZE_ADDRESS__)
    std::memset(p, 0, n * sizeof(double));
#else
    // the whole block: a clear of a constant size per class is a few stores,
    // a clear of n elements a library call
    switch (c) {
      case 0: std::memset(p, 0, 2 * sizeof(double)); break;
      case 1: std::memset(p, 0, 4 * sizeof(double)); break;
      case 2: std::memset(p, 0, 8 * sizeof(double)); break;
      default: std::memset(p, 0, 16 * sizeof(double)); break;
    }
#endif
  }
  p_ = p;
  n_ = n;
  cap_ = cap;
}

void Buffer::release() noexcept {
  if (mapped_) {
    const std::size_t bytes = cap_ * sizeof(double);
    if (!block_cache().put(p_, bytes)) munmap(p_, bytes);
    mapped_ = false;
    return;
  }
  if (cap_ <= kSmallMax && cap_ >= 2) {
    // the largest class the block holds
    const std::size_t c = static_cast<std::size_t>(std::bit_width(cap_)) - 2;
    BlockStack* s = own_stack(true);
    if (s && s->count[c] < kDepth) {
      poison(p_, cap_);
      s->blocks[c][s->count[c]++] = p_;
      return;
    }
  }
  unpoison(p_, cap_);
  std::free(p_);
}

void Buffer::allocate_mapped(std::size_t n, bool zero) {
  // room for the rounding to whole huge pages and the alignment slack below
  if (n > (SIZE_MAX - 4 * kHuge) / sizeof(double)) throw std::bad_alloc();
  std::size_t bytes = (n * sizeof(double) + kHuge - 1) & ~(kHuge - 1);
  void* p = zero ? nullptr : block_cache().take(bytes);
  if (!p) p = map_pages(bytes);
  p_ = static_cast<double*>(p);
  n_ = n;
  cap_ = bytes / sizeof(double);
  mapped_ = true;
}

void Buffer::regrow(std::size_t cap) {
  if (!p_ && cap <= kSmallMax) {
    // a first small block, from the kept ones like any small buffer's (later
    // growth reallocates it: kept blocks come from the heap)
    allocate_small(cap, false);
    poison(p_, cap_);
    n_ = 0;
    return;
  }
  if (cap > SIZE_MAX / sizeof(double)) throw std::bad_alloc();
  if (p_ && !mapped_) unpoison(p_, cap_);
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

void copy_elements(double* dst, const double* src, std::size_t n) {
  pool::parallel_for(n, pool::kBulkSplit, [&](std::size_t b, std::size_t e) {
    std::memcpy(dst + b, src + b, (e - b) * sizeof(double));
  });
}

void fill_elements(double* dst, std::size_t n, double v) {
  pool::parallel_for(n, pool::kBulkSplit, [&](std::size_t b, std::size_t e) { std::fill(dst + b, dst + e, v); });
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

// A fork waits until no thread is inside the cache, so that a child gets it
// whole and unlocked.
void lock_block_cache_for_fork() noexcept { block_cache().lock(); }
void unlock_block_cache_after_fork() noexcept { block_cache().unlock(); }

}  // namespace trevask
