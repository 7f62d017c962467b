#include "core/pool.hpp"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <bit>
#include <atomic>
#include <condition_variable>
#include <cstdint>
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
std::once_flag g_arena_once;
tbb::task_arena* g_arena = nullptr;        // lives until the process ends
tbb::global_control* g_raised = nullptr;  // likewise, where made (arena())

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
  });
  return *g_arena;
}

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

  // Runs the job on the pool and the calling thread; false when busy.
  bool run(std::size_t n, std::size_t grain, RangeFn body) {
    // pieces of at least `grain`, a few per thread
    std::size_t pieces = n / grain;
    if (pieces > 4 * (workers_ + 1)) pieces = 4 * (workers_ + 1);
    if (pieces <= 1) {
      body(0, n);
      return true;
    }
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (busy_) return false;
      busy_ = true;
      body_ = &body;
      n_ = n;
      piece_ = n / pieces + (n % pieces != 0);
      pieces_ = n / piece_ + (n % piece_ != 0);
      next_.store(0, std::memory_order_relaxed);
      failed_.store(false, std::memory_order_relaxed);
      error_ = nullptr;
      ++job_;
    }
    wake_.notify_all();
    take_pieces();
    std::exception_ptr error;
    {
      std::unique_lock<std::mutex> lock(mu_);
      done_.wait(lock, [&] { return inside_ == 0; });
      busy_ = false;
      body_ = nullptr;
      error = std::move(error_);
    }
    if (error) std::rethrow_exception(error);
    return true;
  }

  static bool on_worker() noexcept { return t_worker; }

 private:
  void work_loop() {
    t_worker = true;
    std::uint64_t seen = 0;
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
      wake_.wait(lock, [&] { return job_ != seen; });
      seen = job_;
      if (!busy_) continue;  // over before this worker woke
      ++inside_;
      lock.unlock();
      take_pieces();
      lock.lock();
      if (--inside_ == 0) done_.notify_all();
    }
  }

  // Runs pieces until none is left; after a failure the rest are skipped.
  void take_pieces() {
    for (;;) {
      const std::size_t i = next_.fetch_add(1, std::memory_order_relaxed);
      if (i >= pieces_) return;
      if (failed_.load(std::memory_order_relaxed)) continue;
      const std::size_t b = i * piece_, e = b + piece_ < n_ ? b + piece_ : n_;
      try {
        (*body_)(b, e);
      } catch (...) {
        std::lock_guard<std::mutex> lock(mu_);
        if (!error_) error_ = std::current_exception();
        failed_.store(true, std::memory_order_relaxed);
      }
    }
  }

  static inline thread_local bool t_worker = false;

  std::mutex mu_;
  std::condition_variable wake_, done_;
  std::size_t workers_ = 0;
  // the job; set under mu_ before job_ changes
  bool busy_ = false;
  std::uint64_t job_ = 0;
  std::size_t inside_ = 0;  // workers on the job
  const RangeFn* body_ = nullptr;
  std::size_t n_ = 0, piece_ = 1, pieces_ = 0;
  std::atomic<std::size_t> next_{0};
  std::atomic<bool> failed_{false};
  std::exception_ptr error_;
};

// Set in a forked child; the pool state is 0 none yet, 1 being started,
// 2 running (g_child_pool), 3 none to be had.
std::atomic<bool> g_forked{false};
std::atomic<int> g_child_state{0};
ChildPool* g_child_pool = nullptr;

void after_fork_child() noexcept {
  Watch::forget_others();
  g_forked.store(true, std::memory_order_relaxed);
  g_child_state.store(0, std::memory_order_relaxed);
  g_child_pool = nullptr;  // a pool of the parent's, if any: its threads are gone
}

[[maybe_unused]] const int g_fork_handler = pthread_atfork(nullptr, nullptr, after_fork_child);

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
  if (!ChildPool::on_worker()) {
    ChildPool* p = child_pool();
    if (p && p->run(n, grain, body)) return;
  }
  body(0, n);
}

thread_local int t_inside = 0;           // > 0 inside the pool

// Marks the calling thread inside the pool for its scope.
class Inside {
 public:
  Inside() noexcept { ++t_inside; }
  ~Inside() { --t_inside; }
  Inside(const Inside&) = delete;
  Inside& operator=(const Inside&) = delete;
};

// A watched job: pieces of `piece` indices handed out by a counter, to the
// calling thread (outside the arena) and to helper tasks in the arena. The
// helpers hold it shared: one that starts after the job has ended finds no
// piece left and never touches the body, which lives on the caller's stack.
struct Watched {
  const RangeFn* body = nullptr;
  std::size_t n = 0, piece = 1, pieces = 0;
  std::atomic<std::size_t> next{0};
  std::atomic<long> helpers{0};  // helper tasks started that may still take a piece
  std::atomic<bool> failed{false};
  std::mutex mu;
  std::condition_variable idle;  // the last helper has left
  std::exception_ptr error;      // a piece's, the first one

  void fail() noexcept {
    std::lock_guard<std::mutex> lock(mu);
    if (!error) error = std::current_exception();
    failed.store(true);
  }

  // Takes and runs one piece; false when none is left. After a failure the
  // pieces left are taken and skipped.
  bool take_one() {
    const std::size_t i = next.fetch_add(1);
    if (i >= pieces) return false;
    if (failed.load(std::memory_order_relaxed)) return true;
    const std::size_t b = i * piece, e = b + piece < n ? b + piece : n;
    try {
      (*body)(b, e);
    } catch (...) {
      fail();
    }
    return true;
  }

  // A helper task: counted once it starts, before it takes a piece, so that
  // the caller, having seen the last piece taken, waits for every helper
  // that may hold one (sequentially consistent counter and index), and not
  // for those that start later (they find no piece left).
  void help() {
    helpers.fetch_add(1);
    Inside in;
    while (take_one()) {
    }
    std::lock_guard<std::mutex> lock(mu);
    if (helpers.fetch_sub(1) == 1) idle.notify_all();
  }
};

// Looks a watched caller spends waiting for its helpers before it sleeps
// (each a pause of the processor, some tens of nanoseconds).
constexpr int kWatchSpins = 1 << 13;

inline void cpu_relax() noexcept {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

void run_watched(std::size_t n, std::size_t grain, RangeFn body, Watch& watch) {
  auto job = std::make_shared<Watched>();
  job->body = &body;
  job->n = n;
  // pieces as oneTBB would cut them, halving while a part holds more than
  // `grain` indices: between grain / 2 and grain each
  const std::size_t parts = std::bit_ceil(n / grain + (n % grain != 0));
  job->piece = n / parts + (n % parts != 0);
  job->pieces = n / job->piece + (n % job->piece != 0);
  const std::size_t helpers = std::min(thread_count() - 1, job->pieces - 1);
  tbb::task_arena& a = arena();
  // a task a helper, each taken by a worker as one comes free
  for (std::size_t h = 0; h < helpers; ++h) a.enqueue([job] { job->help(); });
  // The caller's own pieces, and its watch between them.
  std::exception_ptr stopped;  // what the watch threw
  auto last = std::chrono::steady_clock::now();
  const auto watch_now = [&] {
    try {
      watch.poll(watch.self, false);
    } catch (...) {
      if (!std::current_exception()) throw;  // a forced unwind (process.hpp)
      stopped = std::current_exception();
      job->failed.store(true);
    }
    last = std::chrono::steady_clock::now();
  };
  while (job->take_one())
    if (!stopped && std::chrono::steady_clock::now() - last >= kWatchEvery) watch_now();
  // The helpers' last pieces: most end within microseconds, sooner than a
  // sleeping thread wakes, so look for a while before sleeping.
  for (int spin = 0; spin < kWatchSpins && job->helpers.load() != 0; ++spin) cpu_relax();
  if (job->helpers.load() != 0) {
    std::unique_lock<std::mutex> lock(job->mu);
    while (job->helpers.load() != 0) {
      if (job->idle.wait_for(lock, kWatchEvery) == std::cv_status::no_timeout || stopped) continue;
      lock.unlock();
      watch_now();
      lock.lock();
    }
  }
  if (stopped) std::rethrow_exception(stopped);
  if (job->error) std::rethrow_exception(job->error);
}

// The job on the pool with the calling thread joining it in the arena, or
// watched (run_watched) where the thread has a watch.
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

}  // namespace

bool inside() noexcept { return t_inside > 0; }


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
  // one per calling thread: a partitioner must not serve two jobs at once
  // (a watched job does not use it)
  static thread_local tbb::affinity_partitioner mine;
  // named here, on the calling thread: the job may run on a worker (a
  // delegate, when the arena has no slot free), whose own would be another
  tbb::affinity_partitioner& affinity = mine;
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
