#include "core/pool.hpp"

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>

#include <tbb/blocked_range.h>
#include <tbb/global_control.h>
#include <tbb/partitioner.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include "core/assertions.hpp"

namespace trevask::pool {
namespace {

// The count a thread-count setting gives, 0 when it counts as unset: an
// optional '+' and decimal digits, with blanks (space, tab, newline) around
// them; 0 or any other text is unset, above kMaxThreads is kMaxThreads. The
// package reads the setting before the core loads (python/trevask/_threads.py),
// accepting exactly these texts; tests/test_thread_setting.py holds both to
// one table.
constexpr std::size_t kMaxThreads = 4096;

std::size_t env_count(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return 0;
  std::string_view s(v);
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return 0;
  std::size_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return 0;
    n = std::min(n * 10 + static_cast<std::size_t>(c - '0'), kMaxThreads + 1);  // saturates
  }
  return std::min(n, kMaxThreads);
}

std::size_t detect_threads() {
  if (std::size_t n = env_count("TREVASK_NUM_THREADS")) return n;
  if (std::size_t n = env_count("TREVASK_NUM_CPUS")) return n;
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    int c = CPU_COUNT(&set);
    if (c > 0) return static_cast<std::size_t>(c);
  }
  unsigned h = std::thread::hardware_concurrency();
  return h ? h : 1;
}

std::atomic<std::size_t> g_threads{0};
std::atomic<bool> g_forked{false};  // set in a forked child
std::once_flag g_arena_once;
pid_t g_arena_pid = 0;                     // the process that made the arena
tbb::task_arena* g_arena = nullptr;        // lives until the process ends
tbb::global_control* g_raised = nullptr;  // likewise, where made (arena())

// The exit of a process forked from one whose arena had started. oneTBB's
// own exit handlers (its library's static destructors) would tidy up the
// state copied from the parent, which may show workers that do not exist
// here in the middle of their jobs, and wait for them for ever or crash. So
// a forked child's exit ends here, after C's streams are flushed (the
// interpreter has finished by then), with the status it was given: the
// handlers registered before the arena was made, and the libraries'
// destructors, do not run in the child. Registered when the arena is made,
// so that it runs before oneTBB's.
void exit_in_child(int status, void*) {
  if (getpid() == g_arena_pid) return;
  std::fflush(nullptr);
  _exit(status);
}

// The arena of thread_count() threads, made at the first job. oneTBB keeps
// to the processors this process may run on unless told otherwise: an arena
// larger than that would get fewer workers, and oneTBB would print a warning
// on stderr. So where the count is above the process's allowed parallelism,
// a global_control raises it first, held until the process ends (never
// lowered: other users of oneTBB in the process keep their share). Where
// oneTBB still allows fewer (another user holds a lower limit), the arena
// keeps to that, silently; results do not depend on it.
tbb::task_arena& arena() {
  std::call_once(g_arena_once, [] {
    using tbb::global_control;
    constexpr auto kLimit = global_control::max_allowed_parallelism;
    const std::size_t n = thread_count();
    if (global_control::active_value(kLimit) < n) g_raised = new global_control(kLimit, n);
    const std::size_t allowed = global_control::active_value(kLimit);
    g_arena = new tbb::task_arena(static_cast<int>(std::min(n, std::max<std::size_t>(allowed, 1))));
    g_arena_pid = getpid();
    on_exit(exit_in_child, nullptr);
  });
  return *g_arena;
}

thread_local int t_inside = 0;  // > 0 inside the pool

// Marks the calling thread inside the pool for its scope.
class Inside {
 public:
  Inside() noexcept { ++t_inside; }
  ~Inside() { --t_inside; }
  Inside(const Inside&) = delete;
  Inside& operator=(const Inside&) = delete;
};

// ---------------------------------------------------------------------------
// Dealt jobs: pieces of equal length handed out by a counter, to the calling
// thread and to helpers beside it (tasks on the oneTBB workers for a watched
// caller; the workers of a forked child's pool). The caller runs pieces until
// none is left and then waits for the helpers that may hold one; it never
// waits for a piece it could take itself, and checks its watch meanwhile.
// Helpers hold the job shared: one that starts after the job has ended finds
// no piece left and never touches the body, which lives on the caller's stack.
//
// A fork from the dealing thread (Python code run by its check, or by an
// element's conversion, may call it) first pauses the thread's jobs and waits
// until no helper holds a piece (fork_prepare). In the child the caller then
// takes every piece left itself (no helper exists there, and none held a
// piece), so the call finishes with its result; in the parent the job's
// helpers are started again.

struct Dealt;
thread_local Dealt* t_dealing = nullptr;  // the jobs the calling thread deals, innermost first

struct Dealt {
  // A run of pieces [b, e) that one thread has taken.
  struct Span {
    std::size_t b = 0, e = 0;
  };
  // Spans given back by helpers that left for a fork (fork_prepare), for the
  // caller; a helper that finds no room left ends its span first.
  static constexpr std::size_t kReturned = 64;

  const RangeFn* body;
  std::size_t n, piece, pieces, share;
  std::atomic<std::size_t> next{0};  // the first piece no thread has taken
  std::atomic<long> helpers{0};      // helpers that may hold a piece
  std::atomic<bool> failed{false};   // a piece or the caller's watch threw: no piece starts after it
  std::atomic<bool> paused{false};   // a fork waits: helpers give back their spans and leave
  std::atomic<bool> kept{false};     // the first error is being kept
  std::exception_ptr error;
  std::atomic<std::size_t> returned_count{0};
  Span returned[kReturned];
  std::size_t returned_taken = 0;  // by the caller
  std::mutex mu;
  std::condition_variable idle;  // the last helper has left
  // Written by the fork handlers, on the dealing thread.
  bool alone = false;    // in a forked child: no helper exists, none holds a piece
  bool restart = false;  // in the parent: the helpers have left for the fork
  Dealt* outer = nullptr;

  // Pieces as oneTBB cuts a range, halving while a part holds more than
  // `grain` indices: between grain / 2 and grain each. A thread takes a
  // span of about 1 / (2 * threads) of the pieces left at a time (at least
  // one): neighbouring pieces stay on one thread, as oneTBB's halving keeps
  // them, while the last spans, of single pieces, balance the load.
  Dealt(const RangeFn& f, std::size_t count, std::size_t grain) : body(&f), n(count) {
    const std::size_t parts = std::bit_ceil(n / grain + (n % grain != 0));
    piece = n / parts + (n % parts != 0);
    pieces = n / piece + (n % piece != 0);
    share = 2 * thread_count();
  }

  void fail() noexcept {
    if (!kept.exchange(true)) error = std::current_exception();
    failed.store(true);
  }

  // A new span from the pieces no thread has taken, else (the caller only)
  // one that a helper gave back; false when there is none.
  bool take_span(Span& own, bool helper) {
    std::size_t i = next.load(std::memory_order_relaxed), k;
    do {
      if (i >= pieces) {
        if (helper) return false;
        const std::size_t given = std::min(returned_count.load(), kReturned);
        while (returned_taken < given) {
          own = returned[returned_taken++];
          if (own.b < own.e) return true;
        }
        return false;
      }
      k = std::max<std::size_t>((pieces - i) / share, 1);
    } while (!next.compare_exchange_weak(i, i + k));
    own = {i, i + k};
    return true;
  }

  // A helper's span, given back for the caller; false when there is no room.
  bool give_back(Span& own) noexcept {
    if (own.b == own.e) return true;
    const std::size_t slot = returned_count.fetch_add(1);
    if (slot >= kReturned) return false;
    returned[slot] = own;
    own = {};
    return true;
  }

  // Runs the next piece of `own`, taking a new span when it is spent; false
  // when none is left, once the job has failed, and for a helper while a
  // fork waits. What a piece throws is the job's (the first one kept),
  // except the forced unwind of an exiting thread (process.hpp), which only
  // the caller can meet and which passes on.
  bool take_one(bool helper, Span& own) {
    if (failed.load(std::memory_order_relaxed)) return false;
    if (helper && paused.load() && give_back(own)) return false;
    if (own.b == own.e && !take_span(own, helper)) return false;
    const std::size_t b = own.b++ * piece, e = b + piece < n ? b + piece : n;
    try {
      (*body)(b, e);
    } catch (...) {
      if (!std::current_exception()) throw;
      fail();
    }
    return true;
  }

  // A helper: counted before it looks for a piece, so that a caller which
  // has seen the last piece taken, or a fork which has paused the job, waits
  // for every helper that may hold one (sequentially consistent counter,
  // index and pause), and not for those that start later (they take none).
  void help() {
    helpers.fetch_add(1);
    {
      Inside in;
      Span own;
      while (take_one(true, own)) {
      }
    }
    std::lock_guard<std::mutex> lock(mu);
    if (helpers.fetch_sub(1) == 1) idle.notify_all();
  }
};

// Looks a caller spends waiting for its helpers before it sleeps (each a
// pause of the processor, some tens of nanoseconds).
constexpr int kWaitSpins = 1 << 13;

inline void cpu_relax() noexcept {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// Runs `job` on the calling thread beside the helpers `start(job)` starts
// (again after a fork, in the parent), then waits for those that may hold a
// piece. `watch`, if any, is polled between the caller's pieces and while it
// waits, at least every kWatchEvery, until the job fails: a stopped call
// runs no more checks. The job's first error passes on.
template <class Start>
void deal(const std::shared_ptr<Dealt>& shared, Watch* watch, Start&& start) {
  Dealt& job = *shared;
  job.outer = t_dealing;
  t_dealing = &job;
  struct Leave {
    Dealt& job;
    ~Leave() { t_dealing = job.outer; }
  } leave{job};
  auto last = std::chrono::steady_clock::now();
  const auto look = [&] {
    if (!watch || job.failed.load(std::memory_order_relaxed)) return;
    if (std::chrono::steady_clock::now() - last < kWatchEvery) return;
    try {
      watch->poll(watch->self, false);
    } catch (...) {
      if (!std::current_exception()) throw;
      job.fail();
    }
    last = std::chrono::steady_clock::now();
  };
  const auto helpers_left = [&] { return !job.alone && job.helpers.load() != 0; };
  try {
    start(shared);
    Dealt::Span own;
    while (job.take_one(false, own)) {
      if (job.restart) {
        job.restart = false;
        start(shared);
      }
      look();
    }
    // The helpers' last pieces: most end within microseconds, sooner than a
    // sleeping thread wakes, so look for a while before sleeping.
    for (int spin = 0; spin < kWaitSpins && helpers_left(); ++spin) cpu_relax();
    while (helpers_left()) {
      {
        std::unique_lock<std::mutex> lock(job.mu);
        if (job.helpers.load() != 0) job.idle.wait_for(lock, kWatchEvery);
      }
      look();  // may fork: the loop's test then finds the child alone
    }
  } catch (...) {
    // What passes on here (the forced unwind of an exiting thread, a helper
    // that could not be started) leaves this stack, where the body lives,
    // only once the helpers have left it.
    job.failed.store(true);
    while (helpers_left()) std::this_thread::sleep_for(std::chrono::microseconds(100));
    throw;
  }
  if (job.error) std::rethrow_exception(job.error);
}

// ---------------------------------------------------------------------------
// A pool of plain threads for a forked child, which must not use the oneTBB
// pool it inherited (its workers are gone, and its state may show jobs that
// were running in the parent). One job at a time: a caller that finds the
// pool busy, and a worker that starts a job of its own, run it themselves.
// Never destroyed: a fork from the child starts a pool of its own again.
class ChildPool {
 public:
  // Starts up to `threads - 1` workers; false when none could be had.
  bool start(std::size_t threads) {
    for (std::size_t i = 1; i < threads; ++i) {
      try {
        std::thread(&ChildPool::work_loop, this).detach();
      } catch (...) {
        break;
      }
      ++workers_;
    }
    return workers_ > 0;
  }

  // Hands `job` to the workers, unless another job has them.
  void offer(const std::shared_ptr<Dealt>& job) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (job_ && job_ != job) return;
      job_ = job;
      ++round_;
    }
    wake_.notify_all();
  }

  // Takes `job` back from the workers, if they have it.
  void withdraw(const std::shared_ptr<Dealt>& job) noexcept {
    std::lock_guard<std::mutex> lock(mu_);
    if (job_ == job) job_.reset();
  }

  static bool on_worker() noexcept { return t_worker; }

 private:
  void work_loop() {
    t_worker = true;
    std::uint64_t seen = 0;
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
      wake_.wait(lock, [&] { return round_ != seen; });
      seen = round_;
      std::shared_ptr<Dealt> job = job_;
      if (!job) continue;  // over before this worker woke
      lock.unlock();
      job->help();
      job.reset();
      lock.lock();
    }
  }

  static inline thread_local bool t_worker = false;

  std::mutex mu_;
  std::condition_variable wake_;
  std::size_t workers_ = 0;
  std::shared_ptr<Dealt> job_;  // the job the workers help with
  std::uint64_t round_ = 0;     // changes when a job is handed out
};

// A forked child's pool: 0 none yet, 1 being started, 2 running
// (g_child_pool), 3 none to be had.
std::atomic<int> g_child_state{0};
ChildPool* g_child_pool = nullptr;

ChildPool* child_pool() {
  int st = g_child_state.load(std::memory_order_acquire);
  if (st == 2) return g_child_pool;
  if (st != 0 || !g_child_state.compare_exchange_strong(st, 1, std::memory_order_acquire)) return nullptr;
  ChildPool* p = nullptr;
  try {
    p = new ChildPool();
    if (!p->start(thread_count())) {
      delete p;  // no worker was started
      p = nullptr;
    }
  } catch (...) {
    p = nullptr;
  }
  g_child_pool = p;
  g_child_state.store(p ? 2 : 3, std::memory_order_release);
  return p;
}

// The job in a forked child: on its own pool, else on the calling thread.
void run_in_child(std::size_t n, std::size_t grain, RangeFn body) {
  ChildPool* p = ChildPool::on_worker() ? nullptr : child_pool();
  if (!p) {
    body(0, n);
    return;
  }
  const auto job = std::make_shared<Dealt>(body, n, grain);
  struct Withdraw {
    ChildPool* p;
    const std::shared_ptr<Dealt>& job;
    ~Withdraw() {
      if (!job->alone) p->withdraw(job);  // in a child of this child, the pool is not ours
    }
  } withdraw{p, job};
  deal(job, Watch::innermost(), [p](const std::shared_ptr<Dealt>& j) { p->offer(j); });
}

// A watched caller's job: its helpers are tasks on the oneTBB workers, one a
// worker, each taken as a worker comes free.
void run_watched(std::size_t n, std::size_t grain, RangeFn body, Watch& watch) {
  deal(std::make_shared<Dealt>(body, n, grain), &watch, [](const std::shared_ptr<Dealt>& job) {
    // the pieces left but one, which the caller takes
    const std::size_t taken = std::min(job->pieces, job->next.load() + 1);
    const std::size_t helpers = std::min(thread_count() - 1, job->pieces - taken);
    tbb::task_arena& a = arena();
    for (std::size_t h = 0; h < helpers; ++h) a.enqueue([job] { job->help(); });
  });
}

// The job on the pool with the calling thread joining it in the arena, or
// dealt (run_watched) where the thread has a watch and is not inside the
// pool already (a piece's own parallel work joins the arena).
template <class Job>
void run_on_pool(std::size_t n, std::size_t grain, RangeFn body, Job&& job) {
  Watch* watch = Watch::innermost();
  if (watch && t_inside == 0) {
    run_watched(n, grain, body, *watch);
    return;
  }
  Inside in;
  arena().execute([&] { tbb::this_task_arena::isolate(job); });
}

// The calling thread's affinity partitioner: one per thread, as a
// partitioner must not serve two jobs at once (a dealt job does not use it).
// Freed by oneTBB when the thread ends, except in a forked child, which
// leaves oneTBB's state alone (see exit_in_child).
tbb::affinity_partitioner& own_partitioner() {
  struct Own {
    tbb::affinity_partitioner* p = new tbb::affinity_partitioner;
    ~Own() {
      if (!g_forked.load(std::memory_order_relaxed)) delete p;
    }
  };
  static thread_local Own mine;
  return *mine.p;
}

}  // namespace

bool inside() noexcept { return t_inside > 0; }

void fork_prepare() noexcept {
  for (Dealt* j = t_dealing; j; j = j->outer) j->paused.store(true);
  for (Dealt* j = t_dealing; j; j = j->outer)
    while (j->helpers.load() != 0) std::this_thread::sleep_for(std::chrono::microseconds(50));
}

void fork_parent() noexcept {
  for (Dealt* j = t_dealing; j; j = j->outer) {
    j->paused.store(false);
    j->restart = true;
  }
}

void fork_child() noexcept {
  for (Dealt* j = t_dealing; j; j = j->outer) j->alone = true;
  Watch::forget_others();
  g_forked.store(true, std::memory_order_relaxed);
  g_child_state.store(0, std::memory_order_relaxed);
  g_child_pool = nullptr;  // a pool of the parent's, if any: its threads are gone
}


std::size_t thread_count() {
  std::size_t n = g_threads.load(std::memory_order_relaxed);
  if (n == 0) {
    n = detect_threads();
    g_threads.store(n, std::memory_order_relaxed);
  }
  return n;
}

void run(std::size_t n, std::size_t grain, RangeFn body) {
  TV_ASSERT(grain >= 1 && n > grain);  // smaller work runs inline (parallel_for)
  if (g_forked.load(std::memory_order_relaxed)) {
    run_in_child(n, grain, body);
    return;
  }
  run_on_pool(n, grain, body, [&] {
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, grain), [&](const tbb::blocked_range<std::size_t>& r) {
      TV_ASSERT(r.begin() < r.end() && r.end() <= n);
      Inside in;
      body(r.begin(), r.end());
    });
  });
}

void run_affine(std::size_t n, std::size_t grain, RangeFn body) {
  TV_ASSERT(grain >= 1 && n > grain);
  if (g_forked.load(std::memory_order_relaxed)) {
    run_in_child(n, grain, body);
    return;
  }
  // named here, on the calling thread: the job may run on a worker (a
  // delegate, when the arena has no slot free), whose own would be another
  tbb::affinity_partitioner& affinity = own_partitioner();
  run_on_pool(n, grain, body, [&] {
    tbb::parallel_for(
        tbb::blocked_range<std::size_t>(0, n, grain),
        [&](const tbb::blocked_range<std::size_t>& r) {
          TV_ASSERT(r.begin() < r.end() && r.end() <= n);
          Inside in;
          body(r.begin(), r.end());
        },
        affinity);
  });
}

}  // namespace trevask::pool
