// The worker pool: oneTBB, started on first use, shared by every subsystem.
//
// Workers never touch Python objects. The caller may hold the interpreter
// lock while it waits or release it first (`NoGil`, py/boundary.hpp); both work.
// Exceptions thrown by a piece propagate to the caller.
//
// A forked child never uses the oneTBB pool it inherited: its parallel work
// runs on a pool of plain threads of its own, started on first use (one job
// at a time; a second job meanwhile, or one started from a piece, runs on its
// calling thread), or on the calling thread when no thread can be started.
// Results do not change, as they never depend on how a range is split.
#pragma once

#include <cstddef>
#include <type_traits>
#include <utility>

#include "core/grains.hpp"

namespace trevask::pool {

// Threads the pool runs with: TREVASK_NUM_THREADS, else the older
// TREVASK_NUM_CPUS, else the processors this process may run on. A setting
// is a count of decimal digits (see env_count in pool.cpp); an unparsable or
// zero setting counts as unset.
std::size_t thread_count();

// A non-owning reference to a callable void(size_t begin, size_t end).
class RangeFn {
 public:
  template <class F>
  RangeFn(F& f) noexcept : obj_(static_cast<void*>(&f)), call_(&invoke<F>) {}
  void operator()(std::size_t b, std::size_t e) const { call_(obj_, b, e); }

 private:
  // Never inlined: a Split job (and parallel_for_one_copy) calls it for its
  // pieces and for work it keeps on the calling thread alike, so both run one
  // compiled copy of the body. GCC's noipa also keeps it from being cloned
  // for a direct call (a copy specialised for begin == 0 would be another).
  template <class F>
#if defined(__GNUC__) && !defined(__clang__)
  [[gnu::noipa]]
#else
  [[gnu::noinline]]
#endif
  static void invoke(void* o, std::size_t b, std::size_t e) {
    (*static_cast<F*>(o))(b, e);
  }
  void* obj_;
  void (*call_)(void*, std::size_t, std::size_t);
};

// Runs body over [0, n) in pieces on the pool, isolated from other jobs.
// oneTBB halves a range while a part holds more than `grain` indices, so a
// piece holds at least floor(grain / 2) indices (measured: grain 256 over 281
// indices gives pieces of 140 and 141) and at most `grain` until there are
// enough pieces to balance the load (grain 256 over 2.56e6 indices: about
// 570 pieces, some of 5000). Blocks until every piece has run.
void run(std::size_t n, std::size_t grain, RangeFn body);

// `run` that hands each piece, where it can, to the thread that ran the same
// piece in the calling thread's previous job (oneTBB's affinity partitioner):
// repeated maps over the same buffers find their data in that thread's cache.
void run_affine(std::size_t n, std::size_t grain, RangeFn body);

// parallel_for(n, grain, f): f(begin, end) over pieces covering [0, n), split
// as `run` says; the grains are listed in core/grains.hpp. Work of at most
// `grain` indices, or with a one-thread pool, runs on the calling thread in
// one piece. Bodies must give results that do not depend on
// how the range is split.
template <class F>
inline void parallel_for(std::size_t n, std::size_t grain, F&& f) {
  if (n == 0) return;
  if (grain < 1) grain = 1;
  if (n <= grain || thread_count() <= 1) {
    f(std::size_t(0), n);
    return;
  }
  run(n, grain, RangeFn(f));
}

// parallel_for(n, grain, f) whose work kept on the calling thread runs the
// same compiled copy of f as the pool's pieces (RangeFn::invoke), for bodies
// whose bits may differ between two compiled copies (see kPieceAlign). The
// pieces are `run`'s, which follow the thread count: for indices that are
// whole units of work, such as bands of rows, where a piece boundary cannot
// change how an element is computed.
template <class F>
inline void parallel_for_one_copy(std::size_t n, std::size_t grain, F&& f) {
  if (n == 0) return;
  if (grain < 1) grain = 1;
  const RangeFn fn(f);
  if (n <= grain || thread_count() <= 1) {
    fn(0, n);
    return;
  }
  run(n, grain, fn);
}

// Pieces of a `Split` start at multiples of this many indices. Where a
// compiled loop treats elements differently by their position from the start
// of its run (vector body, alignment prologue, remainder loop; they may pass
// on different operands' NaNs, as in a + b with two NaNs), cutting at
// multiples of 64 (512 bytes, so the alignment of every piece start is that
// of the run's start) treats every element as one piece would.
inline constexpr std::size_t kPieceAlign = 64;

// Pieces a thread of a `Split` job aims at, for load balance.
inline constexpr std::size_t kPiecesPerThread = 16;

// parallel_for(n, split, f): work of at most split.serial indices, or with a
// one-thread pool, runs on the calling thread in one piece; larger work is
// split as `run` says, with a grain of n / (kPiecesPerThread * threads)
// indices kept between split.piece and split.serial (streaming work gains
// from long pieces, work just above split.serial needs short ones to reach
// every thread), at multiples of kPieceAlign. Both ways run the same
// compiled copy of f (RangeFn::invoke), so the bits never depend on the
// thread count, NaN payloads included (an inlined copy may order a
// commutative operation's operands otherwise).
template <class F>
inline void parallel_for(std::size_t n, Split split, F&& f) {
  if (n == 0) return;
  const std::size_t blocks = (n + kPieceAlign - 1) / kPieceAlign;
  auto body = [&](std::size_t b, std::size_t e) {
    f(b * kPieceAlign, e * kPieceAlign < n ? e * kPieceAlign : n);
  };
  const RangeFn fn(body);
  const std::size_t threads = n <= split.serial ? 1 : thread_count();
  if (threads <= 1) {  // (small work: no division on the way)
    fn(0, blocks);
    return;
  }
  std::size_t piece = n / (kPiecesPerThread * threads);
  piece = piece < split.piece ? split.piece : piece > split.serial ? split.serial : piece;
  piece = piece < kPieceAlign ? 1 : piece / kPieceAlign;  // in blocks
  if (blocks <= piece) {
    fn(0, blocks);
    return;
  }
  run_affine(blocks, piece, fn);
}

}  // namespace trevask::pool
