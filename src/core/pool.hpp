// The worker pool: oneTBB, started on first use, shared by every subsystem.
//
// No thread inside the pool (`inside()`: a worker, or a caller that has
// joined a job in the pool's arena) ever takes the interpreter lock or runs
// Python. So a caller may hold the lock while it waits for the pool, or
// release it first (`NoGil`, py/boundary.hpp): both work, whatever other
// threads call at once. A caller that must check for signals while its job
// runs (a `Watch` on its thread: the interpreter's main thread inside a long
// call) never joins the arena: it takes pieces of its job itself, outside
// the arena, beside helper tasks that take the rest on the pool's workers,
// and checks between its pieces and while it waits for the helpers' last
// ones. Nothing in the pool ever waits for a piece such a caller holds, so
// the caller may wait for the lock meanwhile.
// Exceptions thrown by a piece propagate to the caller.
//
// A forked child never uses the oneTBB pool it inherited: its parallel work
// runs on a pool of plain threads of its own, started on first use (one job
// at a time; a second job meanwhile, or one started from a piece, runs on its
// calling thread), or on the calling thread when no thread can be started.
// Its caller takes pieces beside the workers and checks its watch as a watched
// caller does. Results do not change, as they never depend on how a range is
// split. A fork made inside a job of the forking thread (from Python code its
// check runs) waits until no other thread holds a piece of it: the child then
// finishes the job alone, and the parent's goes on (fork_prepare below).
#pragma once

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "core/grains.hpp"

namespace trevask::pool {

// Threads the pool runs with: TREVASK_NUM_THREADS, else the older
// TREVASK_NUM_CPUS, else the processors this process may run on. A setting
// is a count of decimal digits (see env_count in pool.cpp); an unparsable or
// zero setting counts as unset. A count above the processors is the pool's
// size all the same.
std::size_t thread_count();

// A non-owning reference to a callable void(size_t begin, size_t end).
class RangeFn {
 public:
  template <class F>
  RangeFn(F& f) noexcept : obj_(static_cast<void*>(&f)), call_(&invoke<F>) {}
  void operator()(std::size_t b, std::size_t e) const { call_(obj_, b, e); }

 private:
  // Never inlined: parallel_for calls it for its pieces and for work it
  // keeps on the calling thread alike, so both run one compiled copy of the
  // body. GCC's noipa also keeps it from being cloned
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

// Whether the calling thread runs inside the pool: a worker running a
// piece, or a caller that has joined a job in the arena. Such a thread must
// not wait for the interpreter lock.
bool inside() noexcept;

// A watcher of the calling thread's jobs, for its scope (nested watches: the
// innermost; one made with a null poll watches nothing). While one is set
// and the thread is not inside the pool, its jobs run as the header says and
// `poll(self, false)` runs on the calling thread once a piece of its own has
// ended and while it waits for the other threads' last pieces, if kWatchEvery
// has passed since it last ran (a long piece of the caller's own is checked
// only by what it reports to its Interrupt). What poll or a piece throws
// stops the job: no piece starts after it, pieces running end as they would,
// poll is not run again, and the first error passes on once no piece runs.
// Watches are made on one thread only, the one that handles signals (the
// interpreter's main thread, py/boundary.hpp's signal_check): they are kept
// in plain variables with that thread's identity, which every other thread
// tells apart without a thread-local lookup on each call.
class Watch {
 public:
  // `now`: look at once (see Interrupt::Check)
  using Poll = void (*)(void* self, bool now);
  // `me`: the calling thread
  Watch(Poll p, void* s, pthread_t me = pthread_self()) noexcept : poll(p), self(s) {
    if (!poll) return;
    outer_ = g_innermost.load(std::memory_order_relaxed);
    g_thread.store(me, std::memory_order_relaxed);
    g_innermost.store(this, std::memory_order_relaxed);
  }
  ~Watch() {
    if (poll) g_innermost.store(outer_, std::memory_order_relaxed);
  }
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;

  // Hides the calling thread's watches for its scope: a call made from
  // Python code that runs inside another call (a signal handler run by its
  // check, an element's conversion) starts with none, and makes its own
  // where it has a check that suits its own hold on the interpreter lock.
  class Hide {
   public:
    Hide() noexcept {
      Watch* w = g_innermost.load(std::memory_order_relaxed);
      if (w && pthread_equal(g_thread.load(std::memory_order_relaxed), pthread_self())) {
        hidden_ = w;
        g_innermost.store(nullptr, std::memory_order_relaxed);
      }
    }
    ~Hide() {
      if (hidden_) g_innermost.store(hidden_, std::memory_order_relaxed);
    }
    Hide(const Hide&) = delete;
    Hide& operator=(const Hide&) = delete;

   private:
    Watch* hidden_ = nullptr;
  };

  // In a forked child (the forking thread only): the watches of another
  // thread are gone with it.
  static void forget_others() noexcept {
    if (!pthread_equal(g_thread.load(std::memory_order_relaxed), pthread_self()))
      g_innermost.store(nullptr, std::memory_order_relaxed);
  }

  // The calling thread's innermost watch, if any.
  static Watch* innermost() noexcept {
    Watch* w = g_innermost.load(std::memory_order_relaxed);
    return w && pthread_equal(g_thread.load(std::memory_order_relaxed), pthread_self()) ? w : nullptr;
  }

  Poll poll;
  void* self;

 private:
  Watch* outer_ = nullptr;
  static inline std::atomic<Watch*> g_innermost{nullptr};
  static inline std::atomic<pthread_t> g_thread{};
};

inline constexpr auto kWatchEvery = std::chrono::milliseconds(20);

// The pool's part of the process's fork handlers (core/process.hpp), on
// the forking thread: before the fork, its jobs in progress stop handing
// pieces to other threads, and the call waits until none of those holds one
// (pieces end as they would; nothing they run waits for the forking thread);
// after it, the parent's helpers start again, and the child runs the pieces
// left on the forking thread and its later jobs on a pool of its own.
void fork_prepare() noexcept;
void fork_parent() noexcept;
void fork_child() noexcept;

// Runs body over [0, n) in pieces on the pool, isolated from other jobs.
// oneTBB halves a range while a part holds more than `grain` indices, so a
// piece holds at least floor(grain / 2) indices (measured: grain 256 over 281
// indices gives pieces of 140 and 141) and at most `grain` until there are
// enough pieces to balance the load (grain 256 over 2.56e6 indices: about
// 570 pieces, some of 5000); a watched caller's job is cut as the halving
// would end, into equal pieces of grain / 2 to grain indices (the last one
// shorter). Blocks until every piece has run.
void run(std::size_t n, std::size_t grain, RangeFn body);

// `run` that hands each piece, where it can, to the thread that ran the same
// piece in the calling thread's previous job (oneTBB's affinity partitioner):
// repeated maps over the same buffers find their data in that thread's cache.
void run_affine(std::size_t n, std::size_t grain, RangeFn body);

// Pieces of a parallel_for start at multiples of this many indices unless
// its policy says otherwise. Where a compiled loop treats elements
// differently by their position from the start of its run (vector body,
// alignment prologue, remainder loop; they may pass on different operands'
// NaNs, as in a + b with two NaNs), cutting at multiples of 64 (512 bytes,
// so the alignment of every piece start is that of the run's start) treats
// every element as one piece would.
inline constexpr std::size_t kPieceAlign = 64;

// Pieces a thread of a `Split` job aims at, for load balance.
inline constexpr std::size_t kPiecesPerThread = 16;

// How parallel_for cuts [0, n) into pieces. Every policy runs one compiled
// copy of the body (RangeFn::invoke) on the calling thread and on the pool,
// since an inlined copy may order a commutative operation's operands
// otherwise; where the policy lets it cut is the rest of the promise that
// the bits never depend on the thread count, NaN payloads included.
//
// - A grain (the default, converted implicitly): work of at most `grain`
//   indices, or with a one-thread pool, runs on the calling thread in one
//   piece; larger work is halved by oneTBB (`run`) while a part holds more
//   than `grain` indices, cutting only at multiples of kPieceAlign.
// - A `Split` (contiguous runs of elements, core/grains.hpp): work of at most
//   split.serial indices stays on the calling thread; larger work is halved
//   with a grain of n / (kPiecesPerThread * threads) indices kept between
//   split.piece and split.serial (streaming work gains from long pieces,
//   work just above split.serial needs short ones to reach every thread), on
//   oneTBB's affinity partitioner (`run_affine`), cutting at multiples of
//   kPieceAlign.
// - `.in_units(u)`: cuts at multiples of u indices instead, for a body whose
//   unit of work is u indices (a band of rows of a tiled walk).
// - `whole_units(grain)`: cuts anywhere, for indices that are whole units of
//   work (rows, runs, matrices, transforms, chunks, pieces of a split made by
//   the caller), where a cut cannot change how an element is computed.
// - `whole_units_of_work(work, grain_work)`: whole units touching `work`
//   elements each, the grain in units being grain_work elements' worth.
// - `.at_least(g)`: a grain of at least g indices.
struct Policy {
  std::size_t serial;              // at most this many indices stay on the calling thread
  std::size_t piece;               // a Split's least grain (else `serial`)
  std::size_t unit = kPieceAlign;  // pieces start at multiples of this many indices
  bool spread = false;             // a Split: the grain follows the thread count, affinity partitioner

  constexpr Policy(std::size_t grain) noexcept : serial(grain ? grain : 1), piece(serial) {}
  constexpr Policy(Split s) noexcept : serial(s.serial), piece(s.piece), spread(true) {}
  constexpr Policy in_units(std::size_t u) const noexcept {
    Policy p = *this;
    p.unit = u ? u : 1;
    return p;
  }
  // The same with a grain of at least g indices (a body that wants that many
  // together, such as neighbouring lanes read side by side).
  constexpr Policy at_least(std::size_t g) const noexcept {
    Policy p = *this;
    if (p.serial < g) p.serial = g;
    if (p.piece < g) p.piece = g;
    return p;
  }
};

constexpr Policy whole_units(std::size_t grain) noexcept { return Policy(grain).in_units(1); }

constexpr Policy whole_units_of_work(std::size_t work, std::size_t grain_work) noexcept {
  return whole_units(work >= grain_work ? 1 : (grain_work + work - 1) / (work ? work : 1));
}

// The grain, in units of policy.unit indices, with which parallel_for hands
// n indices to the pool; 0 when they run on the calling thread in one piece.
inline std::size_t unit_grain(std::size_t n, const Policy& policy) {
  if (n <= policy.serial) return 0;
  const std::size_t threads = thread_count();
  if (threads <= 1) return 0;
  std::size_t grain = policy.serial;
  if (policy.spread) {
    grain = n / (kPiecesPerThread * threads);
    grain = grain < policy.piece ? policy.piece : grain > policy.serial ? policy.serial : grain;
  }
  const std::size_t u = policy.unit;
  grain = grain < u ? 1 : grain / u;
  return n / u + (n % u != 0) > grain ? grain : 0;
}

// Whether parallel_for(n, policy, f) runs f once on the calling thread, for a
// caller that does the work another way then (without the per-piece state
// pieces on the pool need).
inline bool stays_on_caller(std::size_t n, const Policy& policy) { return unit_grain(n, policy) == 0; }

// Whether the pool runs work at all (more than one thread): for a body that
// chooses between a form that is safe to run in pieces at once (atomic
// stores, per-piece scratch) and a plain one.
inline bool runs_in_parallel() { return thread_count() > 1; }

// Pieces a caller cuts itself, where it needs them before the job runs (a
// count per piece and then a write at the place the counts give; chunks
// sorted into groups): each holds about n / (per_thread * threads) indices,
// rounded up to a multiple of `unit`, kept between `least` and `most`.
// Bodies over such pieces give results that do not depend on the cut.
struct Pieces {
  std::size_t least;                          // the shortest piece
  std::size_t most = SIZE_MAX;                // the longest piece
  std::size_t per_thread = kPiecesPerThread;  // pieces a thread aims at
  std::size_t unit = 1;                       // pieces are multiples of this many indices
};

inline std::size_t piece_length(std::size_t n, const Pieces& p) {
  const std::size_t share = p.per_thread * thread_count();
  std::size_t len = n / share + (n % share != 0);
  len = len < p.least ? p.least : len;
  if (p.unit > 1) len = (len + p.unit - 1) / p.unit * p.unit;
  len = len > p.most ? p.most : len;
  return len ? len : 1;
}

// Whether `units` units of work are too few to give each thread `per_thread`
// of them (a job that can also cut its units across their length).
inline bool too_few_to_share(std::size_t units, std::size_t per_thread) {
  return units < per_thread * thread_count();
}

// The sized random draws: one chunk a thread, each filled from a generator
// of its own (the one cut that follows the thread count; the chunks' seeds
// are fresh, so the values differ on every call anyway). The count of chunks
// for n >= 1 elements.
inline std::size_t chunks_one_per_thread() { return thread_count(); }

// parallel_for(n, policy, f): f(begin, end) over pieces covering [0, n), cut
// as `policy` says; the grains are listed in core/grains.hpp. Bodies must
// give results that do not depend on how the range is split.
template <class F>
inline void parallel_for(std::size_t n, Policy policy, F&& f) {
  if (n == 0) return;
  const std::size_t u = policy.unit;
  auto body = [&](std::size_t b, std::size_t e) { f(b * u, e * u < n ? e * u : n); };
  const RangeFn fn(body);
  const std::size_t blocks = n / u + (n % u != 0);
  const std::size_t grain = unit_grain(n, policy);
  if (grain == 0)
    fn(0, blocks);
  else if (policy.spread)
    run_affine(blocks, grain, fn);
  else
    run(blocks, grain, fn);
}

}  // namespace trevask::pool
