// Every grain of the worker pool, in one list, with the measurement behind it.
//
// How a grain is used (pool::parallel_for, pool.hpp): work of at most
// `grain` indices runs on the calling thread; oneTBB halves a larger range
// while a part holds more than `grain` indices, so a piece holds at least
// floor(grain / 2) indices and, until the pool has enough pieces to balance
// the load, at most `grain`. A grain is the size of work that is not worth
// dividing, not a least piece size. Results never depend on the split.
//
// A `Split` (pool::parallel_for over contiguous runs) separates the two:
// work of at most `serial` indices runs on the calling thread; larger work
// is halved while a part holds more than about n / (16 * threads) indices,
// kept between `piece` and `serial`. Short pieces let work just above
// `serial` reach every thread (with pieces of `serial`, work of 2 * serial
// makes two); long ones suit work streaming from memory. Such jobs run
// with oneTBB's affinity partitioner (pool::run_affine), which gives a piece
// to the thread that ran it in the calling thread's previous job. Through the
// module, 1 thread -> 8 threads, medians of 5 alternating runs (load 5 to 7
// from other builds), plain halving against the affinity partitioner:
// a.copy() of 10^6: 662 -> 181 us (3.65x) against 674 -> 162 us (4.16x);
// a + 1.5 of 10^6: 667 -> 169 us against 692 -> 150 us; add of 10^6:
// 1044 -> 233 us against 1021 -> 241 us; add of 10^7: 22.0 -> 5.8 ms
// (3.8x) against 22.1 -> 4.0 ms (5.6x); a + 1.5 of 10^7: 16.6 -> 3.6 ms
// against 16.8 -> 2.1 ms; a.copy() of 10^7: 7.9 -> 2.4 ms against
// 8.1 -> 1.3 ms.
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

struct Split {
  std::size_t serial;  // work of at most this many indices stays on the calling thread
  std::size_t piece;   // the least grain of larger work (its most is `serial`)
};

// Element-wise kernels of a few instructions an element (add, compare,
// floor): add of 32768 elements: 1 thread 13 us, pool 18 us; of 65536:
// 32 us, 32 us.
inline constexpr std::size_t kCheapGrain = 16384;
// Their contiguous runs: grains of 4096 to 16384 elements. Raw oneTBB
// loops (8 threads, load 12 to 20), medians: add of 32768: grain 4096:
// 14.5 us, 8192: 17.3 us, 1 thread 12.8 us; of 65536: 19.9 us, 21.2 us,
// 34.3 us; of 10^6: grains 4096 to 32768 within noise (170 to 190 us,
// 1 thread 848 us), 131072: 224 us; of 10^7 (from memory): grain 4096:
// 8.4 ms and 5.2 ms in two runs, 16384: 5.5 ms and 3.4 ms, 1 thread 21 ms.
inline constexpr Split kCheapSplit{kCheapGrain, 4096};

// Spaced sequences (arange, linspace: a multiply and an add an element, no
// reads). Through the module with every size on the pool (load 15 to 19),
// 1 thread against 8, two runs: linspace of 16384: 5.6 us against 5.5 /
// 4.9 us; of 32768: 11.1 us against 11.1 / 7.3 us; of 65536: 21.8 us
// against 17.1 / 11.1 us; of 262144: 94 us against 30 / 25 us (arange
// alike). logspace and geomspace (pow, exp) take kLibmSplit: logspace of
// 2048: 22.5 us against 11.8 us; geomspace of 2048: 7.1 us against 4.9 /
// 5.8 us.
inline constexpr Split kRangeSplit{std::size_t(1) << 15, std::size_t(1) << 13};

// Element-wise C library calls (tens of nanoseconds an element: exp, sin):
// exp of 2048: 1 thread 18 us, pool 16 us; of 4096: 28 us, 26 us.
inline constexpr std::size_t kLibmGrain = 1024;
// Their contiguous runs: grains of 512 to 1024 elements. pow(x, 2.5) of
// 2048: grain 512: 16.2 us, 1024: 18.3 us, 1 thread 26.7 us; of 4096:
// 28.4 us, 30.1 us, 55.4 us.
inline constexpr Split kLibmSplit{kLibmGrain, 512};

// Lanes of a few nanoseconds an element (elements touched by the lanes of a
// reduction along an axis): max
// along axis 1 of 128 x 512: 1 thread 12 us, pool 9.8 us; of 256 x 512:
// 17 us, 12 us; var along axis 1 of 256 x 512: 70 us, 59 us.
inline constexpr std::size_t kElementGrain = 32768;

// Gathers, scatters and compactions by position (take, put, index-array
// reads and writes, masks, extract, select_zq): about 1.3 ns an element when
// the positions hit the cache, several when they miss it. a.take(r, None)
// with random positions into an array of the same size (load 10 to 15),
// medians, 1 thread against the pool with serial bounds 4096 / 8192: of 8192:
// 11 us against 11 / 11 us; of 12288: 16 us against 11 / 15 us; of 16384:
// 32 us against 12 / 14 us; of 24576: 46 us against 13 / 12 us.
inline constexpr Split kGatherSplit{16384, 4096};
// put's chunks of the index list (indexing/take.cpp): from kGatherSplit.piece
// to kPutChunk positions, about four a thread. a.put(r, w) with 10^6 random
// positions into 10^6 elements (load 4): 1 thread 3.3 ms; pool, chunks of at
// most 32768: 1.7 ms; of at most 8192: 1.4 ms.
inline constexpr std::size_t kPutChunk = 8192;

// Bulk copies and fills of contiguous elements (copy(), filled buffers):
// up to 2^17 elements on the calling thread, above with grains of 2^15 to
// 2^17. Raw loops (memcpy, std::fill; 8 threads, load 12 to 20), medians
// of 1 thread against grains of 2^13 / 2^14 / 2^15: copy of 65536: 13.5 us
// against 14.8 / 16.0 / 19.9 us; of 131072: 27.1 us against 23.3 / 23.4 /
// 26.2 us; of 262144 (beyond one core's cache): 142 us against 47 / 47 /
// 48 us; fill of 131072: 22.7 us against 25.3 / 26.7 / 29.0 us; of 262144:
// 53 us against 47 / 46 / 48 us. (Before, with a grain of 2^18, a copy of
// 10^6 elements made four pieces.)
inline constexpr Split kBulkSplit{std::size_t(1) << 17, std::size_t(1) << 15};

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

// Matrix-vector products (linalg/matvec.cpp), in multiply-adds: work of at
// most kMatVecSerial stays on the calling thread; larger work is cut into
// pieces of whole rows (multiples of 64) of at least kMatVecPiece and about
// kMatVecPiecesPerThread a thread. Square n x n by a vector, row-major
// matrix on the left / on the right, 1 thread against 8 in pieces of 64 rows
// (load 15 to 20, minima of repeated calls): n = 181: 6.4 / 4.9 us against
// 6.3 / 6.6 us; 256: 12.7 / 9.9 against 8.3 / 10.1; 362: 21.1 / 15.2
// against 12.6 / 12.1; 512: 47.8 / 32.6 against 27.0 / 23.8. Longer pieces
// stream the matrix better: n = 4000 in pieces of 64, 128, 256 and 512 rows:
// 2.04, 1.80, 1.73 and 1.76 ms on the left; 2.93, 2.74, 2.43 and 2.24 ms on
// the right (whose pieces are runs of columns; four columns a visit then);
// 1 thread 7.2 / 7.9 ms.
inline constexpr std::size_t kMatVecSerial = std::size_t(1) << 16;
inline constexpr std::size_t kMatVecPiece = std::size_t(1) << 15;
inline constexpr std::size_t kMatVecPiecesPerThread = 2;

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

// Maps of the statistics with one subtraction or two an element (diff's
// rounds, gradient's interior), in output elements. diff of 65536: 1 thread
// 25 us, pool 24 to 27 us; of 131072: 51 to 55 us, 46 to 47 us (load 17 to
// 22; with a grain of 2048, 32768 elements took 15 us on one thread and 17
// to 20 us on the pool).
inline constexpr std::size_t kDiffGrain = 32768;

// histogram's pieces (extremes, bin numbers and tallies), in elements: about
// 1.4 ns an element on one thread. histogram of 16384 (100 bins): 1 thread 22 us,
// pool 23 us; of 32768: 43 us, 42 us (load 25 to 29, where the pool's
// threads got little time: no gain showed below 10^6 elements).
inline constexpr std::size_t kHistogramGrain = 16384;

// Fourier transforms of large lengths (fft/large.hpp) run blocks of eight
// short transforms: each block is a piece of its own. 1 thread, load 11 to
// 19: a block takes about 4 us at the least split length (2^15 = 128 x 256,
// 48 blocks, 190 us in all) and about 60 us at 2^20 (256 blocks, 16 ms).
inline constexpr std::size_t kTransformBlockGrain = 1;

// Reductions (sums, means, variances, extremes, truth tests, counts; whole
// array or along an axis): up to kReduceGrain elements they run on the
// calling thread; above it in pieces of at least about kReducePiece elements
// (kReduceSplit; the pieces of a sum's tree and the cuts across few long
// lanes are units of kReducePiece elements' work). Measured with load 11 to 18: sum of 131072: 1 thread
// 9.5 us, pool (grain 65536) 12.4 us; of 196608: 14.4 us, 17.8 us; of 262144:
// 25.9 us, 15.6 us (max 26.7 us, 14.4 us; sum along axis 1 of 256 x 1024:
// 26.7 us, 15.4 us); of 524288: 167 us, 27 us. A piece of kReducePiece
// elements takes a few microseconds (sum of 32768: 4.7 us on one thread).
inline constexpr std::size_t kReduceGrain = std::size_t(1) << 18;
inline constexpr std::size_t kReducePiece = std::size_t(1) << 15;
inline constexpr Split kReduceSplit{kReduceGrain, kReducePiece};

}  // namespace trevask::pool
