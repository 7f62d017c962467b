// The radix sort (radix.hpp): a stable MSD sort by the key bits in which a
// run's keys still differ, short runs by insertion sort.
#include <algorithm>
#include <cstring>
#include <vector>

#include "core/assertions.hpp"
#include "ordering/radix.hpp"

namespace trevask::ordering {
namespace {

inline std::uint64_t key_of(std::uint64_t k) { return k; }
inline std::uint64_t key_of(const KeyPos& p) { return p.key; }

// Runs up to this many elements fit in cache.
constexpr std::size_t kCacheRun = std::size_t(1) << 14;

template <class T>
void insertion_sort_keys(T* a, std::size_t n) {
  for (std::size_t i = 1; i < n; ++i) {
    const T x = a[i];
    std::size_t j = i;
    for (; j > 0 && key_of(x) < key_of(a[j - 1]); --j) a[j] = a[j - 1];
    a[j] = x;
  }
}

// The number of low key bits, among the lowest `bits`, above which every key
// of a[0..n) agrees.
template <class T>
int differing_bits(const T* a, std::size_t n, int bits) {
  const std::uint64_t k0 = key_of(a[0]);
  std::uint64_t diff = 0;
  for (std::size_t i = 1; i < n; ++i) diff |= key_of(a[i]) ^ k0;
  if (bits < 64) diff &= (std::uint64_t(1) << bits) - 1;
  return diff ? 64 - __builtin_clzll(diff) : 0;
}

// Stable sort of a[0..n) by the lowest `bits` key bits, the keys agreeing
// on every higher bit and differing on bit bits-1 (bits > 0); tmp holds n
// elements. Runs are split by their top differing bits (a stable scatter; 11
// bits for runs larger than the cache, 8 for the others), the copy back
// finding how many bits each piece's keys still differ in; short pieces are
// finished by insertion sort.
template <class T>
void msd_sort(T* a, T* tmp, std::size_t n, int bits, Meter& meter);

// One split by the top `width` (at most W) differing bits; `start` holds
// 2^W + 1 counts, `next` 2^W cursors. The count and the scatter report their
// work in blocks; the pieces report their own.
template <class T>
void msd_split(T* a, T* tmp, std::size_t n, int bits, int width, std::size_t* start, std::size_t* next,
               Meter& meter) {
  const int shift = bits > width ? bits - width : 0;
  const std::uint64_t mask = (std::uint64_t(1) << (bits - shift)) - 1;
  std::fill(start, start + mask + 2, std::size_t(0));
  in_blocks(n, meter, [&](std::size_t b, std::size_t e) {
    for (std::size_t i = b; i < e; ++i) ++start[((key_of(a[i]) >> shift) & mask) + 1];
  });
  for (std::size_t b = 1; b <= mask + 1; ++b) start[b] += start[b - 1];
  std::memcpy(next, start, (mask + 1) * sizeof(std::size_t));
  in_blocks(n, meter, [&](std::size_t b, std::size_t e) {
    for (std::size_t i = b; i < e; ++i) tmp[next[(key_of(a[i]) >> shift) & mask]++] = a[i];
  });
  const std::uint64_t low = shift == 0 ? 0 : (std::uint64_t(1) << shift) - 1;
  for (std::size_t b = 0; b <= mask; ++b) {
    const std::size_t c = start[b + 1] - start[b];
    if (c == 0) continue;
    const T* src = tmp + start[b];
    T* dst = a + start[b];
    const std::uint64_t k0 = key_of(src[0]);
    std::uint64_t diff = 0;
    for (std::size_t i = 0; i < c; ++i) {
      diff |= key_of(src[i]) ^ k0;
      dst[i] = src[i];
    }
    diff &= low;
    if (diff) msd_sort(dst, tmp + start[b], c, 64 - __builtin_clzll(diff), meter);
  }
}

template <class T>
void msd_sort(T* a, T* tmp, std::size_t n, int bits, Meter& meter) {
  TV_ASSERT(bits > 0 && bits <= 64);
  if (n <= kInsertionMax) {
    insertion_sort_keys(a, n);
    return;
  }
  if (n <= kCacheRun) {  // 8-bit split, counts on the stack (a few KB a level)
    std::size_t start[257], next[256];
    msd_split(a, tmp, n, bits, 8, start, next, meter);
    return;
  }
  // 11-bit split, counts on the heap: deep recursion stays light on the stack
  std::vector<std::size_t> counts((std::size_t(1) << 11) * 2 + 1);
  msd_split(a, tmp, n, bits, 11, counts.data(), counts.data() + (std::size_t(1) << 11) + 1, meter);
}

}  // namespace

// Stable sort of a[0..n) by key, ascending; tmp holds n elements.
template <class T>
void radix_sort(T* a, T* tmp, std::size_t n, Meter& meter) {
  if (n < 2) return;
  if (n <= kInsertionMax) {
    insertion_sort_keys(a, n);
    return;
  }
  const int bits = differing_bits(a, n, 64);
  if (bits > 0) msd_sort(a, tmp, n, bits, meter);
}

template void radix_sort<std::uint64_t>(std::uint64_t* a, std::uint64_t* tmp, std::size_t n, Meter& meter);
template void radix_sort<KeyPos>(KeyPos* a, KeyPos* tmp, std::size_t n, Meter& meter);

}  // namespace trevask::ordering
