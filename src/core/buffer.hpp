// Buffer: the owned storage of every array, a run of doubles (the huge-page
// allocator and the cache of released large blocks behind it), and the bulk
// moves of raw elements. Nothing here touches the interpreter; any thread may
// allocate and release.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/assertions.hpp"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

namespace trevask {

// A small buffer's storage past its length is poisoned for AddressSanitizer
// (buffer.cpp); the growth functions open what they hand out.
#if defined(__SANITIZE_ADDRESS__)
inline void sanitizer_unpoison(const double* p, std::size_t elements) {
  if (p) ASAN_UNPOISON_MEMORY_REGION(p, elements * sizeof(double));
}
#else
inline void sanitizer_unpoison(const double*, std::size_t) {}
#endif

// A field read by a load of its own. Moves of values that were just written
// field by field (every new result) read with it: the compiler would
// otherwise read two neighbouring fields with one wide load, which waits
// until the two narrow stores that wrote them have left the store buffer (a
// store-forwarding stall of a dozen cycles, as long as the rest of a small
// call's work).
template <class T>
inline T read_apart(const T& field) noexcept {
  T v = field;
  asm("" : "+r"(v));
  return v;
}

// An owned run of doubles. Move-only; copies are explicit (`copy()`).
class Buffer {
 public:
  Buffer() noexcept = default;
  // Storage for n elements, contents unspecified: for results of which every
  // element is written.
  static Buffer uninit(std::size_t n) {
    Buffer b;
    b.allocate(n, false);
    return b;
  }
  // n elements of +0.0, from zeroed allocator pages where possible.
  static Buffer zeroed(std::size_t n) {
    Buffer b;
    b.allocate(n, true);
    return b;
  }
  static Buffer filled(std::size_t n, double v);
  static Buffer from(const double* src, std::size_t n);

  Buffer(Buffer&& o) noexcept : p_(o.p_), n_(read_apart(o.n_)), cap_(o.cap_), mapped_(o.mapped_) {
    o.p_ = nullptr;
    o.n_ = o.cap_ = 0;
    o.mapped_ = false;
  }
  Buffer& operator=(Buffer&& o) noexcept {
    if (this != &o) {
      if (p_) release();
      p_ = o.p_;
      n_ = read_apart(o.n_);
      cap_ = o.cap_;
      mapped_ = o.mapped_;
      o.p_ = nullptr;
      o.n_ = o.cap_ = 0;
      o.mapped_ = false;
    }
    return *this;
  }
  Buffer(const Buffer&) = delete;
  friend struct NdArray;  // builds its buffer in place (ndarray.cpp)
  Buffer& operator=(const Buffer&) = delete;
  ~Buffer() {
    if (p_) release();
  }

  Buffer copy() const { return from(p_, n_); }

  double* data() noexcept { return p_; }
  const double* data() const noexcept { return p_; }
  std::size_t size() const noexcept { return n_; }
  bool empty() const noexcept { return n_ == 0; }
  double& operator[](std::size_t i) noexcept { TV_ASSERT(i < n_); return p_[i]; }
  double operator[](std::size_t i) const noexcept { TV_ASSERT(i < n_); return p_[i]; }
  double* begin() noexcept { return p_; }
  double* end() noexcept { return p_ + n_; }
  const double* begin() const noexcept { return p_; }
  const double* end() const noexcept { return p_ + n_; }

  // Growth, for results whose length is found while they are built.
  void reserve(std::size_t n) {
    if (n > cap_) regrow(n);
    sanitizer_unpoison(p_, n);
  }
  void push_back(double v) {
    if (n_ == cap_) regrow(cap_ < 8 ? 8 : cap_ * 2);
    sanitizer_unpoison(p_ + n_, 1);
    p_[n_++] = v;
  }
  // Shrinks the logical length (never the storage).
  void truncate(std::size_t n) noexcept {
    if (n < n_) n_ = n;
  }
  // Sets the logical length within the reserved storage, for writers that
  // filled data() directly.
  void set_size(std::size_t n) noexcept { TV_ASSERT(n <= cap_); n_ = n; }

 private:
  // Large buffers are mapped in huge pages, which fault in far fewer times:
  // zeroed ones always from fresh zero pages (nothing to clear), the others
  // preferably from a cache of recently released large blocks (no faults at
  // all). Smaller sizes come from the heap.
  static constexpr std::size_t kMapThreshold = std::size_t(1) << 17;  // elements (1 MiB)
  //
  // The smallest buffers (up to kSmallMax elements: most results of calls on
  // small arrays) reuse blocks that the same thread released before, kept in
  // classes of 2, 4, 8 and 16 elements (buffer.cpp): a heap allocation and
  // release cost more than the rest of such a call.
  static constexpr std::size_t kSmallMax = 16;
  void allocate(std::size_t n, bool zero) {
    if (n == 0) return;
    if (n <= kSmallMax) return allocate_small(n, zero);
    if (n >= kMapThreshold) return allocate_mapped(n, zero);
    void* p = zero ? std::calloc(n, sizeof(double)) : std::malloc(n * sizeof(double));
    if (!p) throw std::bad_alloc();
    p_ = static_cast<double*>(p);
    n_ = cap_ = n;
  }
  void allocate_small(std::size_t n, bool zero);
  void allocate_mapped(std::size_t n, bool zero);
  void regrow(std::size_t cap);
  // Gives the storage back (p_ not null). Out of line: what inlines is the
  // test of an empty (moved-from) buffer.
  void release() noexcept;

  double* p_ = nullptr;
  std::size_t n_ = 0;
  std::size_t cap_ = 0;
  bool mapped_ = false;
};

// Copies n elements (nothing for n == 0, where either pointer may be null).
inline void copy_run(double* dst, const double* src, std::size_t n) noexcept {
  if (n) std::memcpy(dst, src, n * sizeof(double));
}

// Bulk moves of raw elements, split across the worker pool when large.
void copy_elements(double* dst, const double* src, std::size_t n);
void fill_elements(double* dst, std::size_t n, double v);

// The block cache's part of the process's fork handlers (core/process.hpp).
void lock_block_cache_for_fork() noexcept;
void unlock_block_cache_after_fork() noexcept;

}  // namespace trevask
