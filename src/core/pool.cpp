#include "core/pool.hpp"

#include <sched.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include "core/assertions.hpp"

namespace trevask::pool {
namespace {

std::size_t env_count(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) return 0;
  char* end = nullptr;
  unsigned long long n = std::strtoull(v, &end, 10);
  while (end && (*end == ' ' || *end == '\t' || *end == '\n')) ++end;
  if (!end || *end != '\0' || v[0] == '-') return 0;
  if (n > 4096) n = 4096;
  return static_cast<std::size_t>(n);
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
tbb::task_arena* g_arena = nullptr;  // lives until the process ends

}  // namespace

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
  std::call_once(g_arena_once, [] { g_arena = new tbb::task_arena(static_cast<int>(thread_count())); });
  g_arena->execute([&] {
    tbb::this_task_arena::isolate([&] {
      tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, grain),
                        [&](const tbb::blocked_range<std::size_t>& r) {
                          TV_ASSERT(r.begin() < r.end() && r.end() <= n);
                          body(r.begin(), r.end());
                        });
    });
  });
}

}  // namespace trevask::pool
