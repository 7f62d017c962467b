// The process around the module: interpreter exit and fork.
//
// Exit. CPython ends a daemon thread at interpreter shutdown from inside its
// next attempt to take the interpreter lock, by a forced unwind through every
// frame on its stack. So that this never meets one of our computations:
// - an atexit hook, registered when the module starts (`register_exit_hook`),
//   sets the exiting flag, then waits until no computation runs with the lock
//   released, for at most `kExitWait`; a product inside the BLAS library is
//   waited for to its end, as the library's exit handler would otherwise
//   wait for ever for the threads it still uses;
// - a thread that starts or ends such a computation once the flag is set
//   parks for good instead of taking the lock back (`NoGil`, py/boundary.hpp);
// - `boundary` lets the forced unwind pass, and destructors that touch the
//   interpreter (`PyRef`, the recursion guard) do nothing on a thread that
//   may be unwinding without the lock (`exiting_elsewhere`).
// The thread that runs the exit (later atexit hooks, finalisation) is never
// parked or skipped.
//
// Fork. A forked child has only the thread that called fork. Handlers run
// around every fork: the fork waits until no BLAS product runs (the library's
// own fork handler joins its threads) and no FFT plan or block-cache update
// is half done; the child forgets the lock-free computations and products of
// the parent's other threads and runs parallel work on a pool of its own
// (pool.cpp), never on the oneTBB pool inherited from the parent.
#pragma once

#include <atomic>
#include <chrono>

namespace trevask::process {

// The longest the exit waits for lock-free computations (products inside
// BLAS excepted, which are waited for to their end).
inline constexpr std::chrono::milliseconds kExitWait{10000};

inline std::atomic<bool> g_exiting{false};
inline thread_local bool t_runs_exit = false;

// True once the interpreter is exiting, on every thread but the one running
// the exit: such a thread must keep off the interpreter and its objects.
inline bool exiting_elsewhere() noexcept { return g_exiting.load() && !t_runs_exit; }

// Computations running with the interpreter lock released (NoGil). The
// counter and the flag use sequentially consistent operations: a thread that
// saw the flag clear is still counted when the exit, after setting the flag,
// reads the counter.
inline std::atomic<long> g_unlocked{0};

inline void enter_unlocked() noexcept { g_unlocked.fetch_add(1); }
inline void leave_unlocked() noexcept { g_unlocked.fetch_sub(1); }

// BLAS calls in progress, and forks in progress (BLAS calls wait for them);
// a waiting fork, BLAS call or exit looks again every kPoll.
inline std::atomic<long> g_blas{0};
inline std::atomic<long> g_forks{0};
inline constexpr std::chrono::microseconds kPoll{200};

// Leaves a lock-free computation for good: the thread sleeps until the
// process ends. Called without the interpreter lock.
[[noreturn]] void park_unlocked() noexcept;

// Held around every call into the BLAS library (made only with the
// interpreter lock released): a fork waits until none runs, and a call waits
// while a fork is in progress; once the exit has begun, a call parks its
// thread instead of starting.
class BlasCall {
 public:
  BlasCall() noexcept;
  ~BlasCall() noexcept;
  BlasCall(const BlasCall&) = delete;
  BlasCall& operator=(const BlasCall&) = delete;
};

// Registers the atexit hook (once per interpreter); -1 with a Python error set
// on failure. Defined with the interpreter side (and the fork handlers) in
// py/process.cpp; park_unlocked and BlasCall are in core/process.cpp.
int register_exit_hook();

}  // namespace trevask::process
