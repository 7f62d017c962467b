#include "core/buffer.hpp"

#include <pthread.h>
#include <sys/mman.h>

#include <algorithm>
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

}  // namespace trevask
