// Every grain of the worker pool, in one list, with the measurement behind it.
//
// How a grain is used (pool::parallel_for, pool.hpp): work of at most
// `grain` indices runs on the calling thread; oneTBB halves a larger range
// while a part holds more than `grain` indices, so a piece holds at least
// floor(grain / 2) indices and, until the pool has enough pieces to balance
// the load, at most `grain`. A grain is the size of work that is not worth
// dividing, not a least piece size. Results never depend on the split.
//
// Measurements: the grains were set without a record of how; these figures
// were taken when they were gathered here, on the development machine (8
// threads, oneTBB 2021.8, load 15 to 24 from other builds, so indicative),
// through the module: medians of repeated calls with the pool of 8 threads
// against TREVASK_NUM_THREADS=1. "1 thread a, pool b" gives the two times.
#pragma once

#include <algorithm>
#include <cstddef>

namespace trevask::pool {

// Element-wise kernels of a few instructions an element (add, compare,
// floor): add of 32768 elements: 1 thread 13 us, pool 18 us; of 65536:
// 32 us, 32 us.
inline constexpr std::size_t kCheapGrain = 16384;

// Element-wise C library calls (tens of nanoseconds an element: exp, sin):
// exp of 2048: 1 thread 18 us, pool 16 us; of 4096: 28 us, 26 us.
inline constexpr std::size_t kLibmGrain = 1024;

// Gathers and lanes of a few nanoseconds an element (zipped multi-index
// reads; elements touched by the lanes of a reduction along an axis): max
// along axis 1 of 128 x 512: 1 thread 12 us, pool 9.8 us; of 256 x 512:
// 17 us, 12 us; var along axis 1 of 256 x 512: 70 us, 59 us.
inline constexpr std::size_t kElementGrain = 32768;

// Bulk copies and fills of contiguous elements (copy(), filled buffers):
// below this one thread saturates what a copy gets. copy() of 2^19
// elements: 1 thread 357 us, pool 254 us; of 2^20: 746 us, 502 us.
inline constexpr std::size_t kBulkGrain = std::size_t(1) << 18;

// Strided copies (copy_strided) and copies made of many small pieces (joins,
// splits, repeats, tiles): below kPieceSerialBelow elements of work a copy
// stays on one thread, above it pieces hold about kPieceWork elements.
// flatten of a transposed 512 x 512: 1 thread 551 us, pool 328 us; of
// 1024 x 512: 1098 us, 889 us (256 x 512 stays on one thread: 168 us).
inline constexpr std::size_t kPieceSerialBelow = std::size_t(1) << 18;
inline constexpr std::size_t kPieceWork = std::size_t(1) << 17;

// The grain for parallel_for over n items that together write `work`
// elements: one piece below kPieceSerialBelow, else items of about
// kPieceWork elements.
inline std::size_t piece_grain(std::size_t n, std::size_t work) {
  if (work < kPieceSerialBelow || n == 0) return n ? n : 1;
  const std::size_t per = std::max<std::size_t>(work / n, 1);
  return std::max<std::size_t>(1, kPieceWork / per);
}

// Stacks of small matrix products (matmul over leading axes), in
// multiply-adds: matmul of (2048, 4, 4) by (4, 4) (2^17 multiply-adds):
// 1 thread 64 us, pool 41 us; of (4096, 4, 4): 146 us, 106 us.
inline constexpr std::size_t kStackProductWork = std::size_t(1) << 16;

// Sized random fills: below this many elements every chunk is filled on the
// calling thread (same chunks, same seeds, same values). normal of 16384:
// 1 thread 74 us, pool 77 us; of 32768: 155 us, 130 us.
inline constexpr std::size_t kParallelFillMin = 16384;
// The fill's chunks are already one per thread: each is a piece of its own.
inline constexpr std::size_t kFillChunkGrain = 1;

// Reductions whose lanes are read side by side (the reduced axis has the
// larger stride): the grain in lanes is at least this, so each row read is
// wide. sum along axis 0 of 512 x 512: 1 thread 63 us, pool 84 us; of
// 1024 x 512: 191 us, 188 us.
inline constexpr std::size_t kSideBySideLanes = 256;

// Reductions (sums, means, variances, extremes, truth tests, counts; whole
// array or along an axis): below kReduceGrain elements they run on the
// calling thread; above it in pieces of at least about kReducePiece elements,
// at most four a thread. Measured with load 11 to 18: sum of 131072: 1 thread
// 9.5 us, pool (grain 65536) 12.4 us; of 196608: 14.4 us, 17.8 us; of 262144:
// 25.9 us, 15.6 us (max 26.7 us, 14.4 us; sum along axis 1 of 256 x 1024:
// 26.7 us, 15.4 us); of 524288: 167 us, 27 us. A piece of kReducePiece
// elements takes a few microseconds (sum of 32768: 4.7 us on one thread).
inline constexpr std::size_t kReduceGrain = std::size_t(1) << 18;
inline constexpr std::size_t kReducePiece = std::size_t(1) << 15;

}  // namespace trevask::pool
