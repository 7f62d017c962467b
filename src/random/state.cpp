/*
 * Keeps one lazily keyed ChaCha12 generator per thread and a process-wide seed that can be stored
 * once. The first seed_process_and_thread call publishes its value; a thread whose generator is
 * first needed later derives its key from that value (or a fixed constant when none is stored)
 * mixed with a fresh thread id. A second generator per thread is keyed from kernel entropy and
 * rekeyed after a fork or once a word budget is spent; os_draw_u64 and os_draw_seeds charge their
 * draws to that budget.
 */
#include "random/state.hpp"

#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/random.h>
#include <unistd.h>

#include <atomic>

#include "core/errors.hpp"

namespace trevask::random {
namespace {

// The seed cell: 0 empty, 1 being stored, 2 holding g_seed_value.
std::atomic<int> g_seed_state{0};
// Written only by the thread that moves the state from 0 to 1, and read only after an acquire load
// sees 2, so the release store of 2 publishes it.
std::uint64_t g_seed_value = 0;

// Thread identifiers: 1, 2, 3, ... never reused.
std::atomic<std::uint64_t> g_next_thread_id{1};

// Every member starts zeroed (false, 0, an unkeyed generator).
struct ThreadState {
  bool has_gen;
  bool os_keyed;
  std::uint32_t os_words;  // words drawn since the last keying
  pid_t os_pid;            // process that keyed it
  ChaCha12 gen;
  ChaCha12 os;
};

// Trivial: zero-initialised without a guard, and no destructor that could run
// into the interpreter at thread exit.
constinit thread_local ThreadState t_state;

// 16384 32-bit words, 64 KiB of output per keying; each 64-bit draw counts as two words.
constexpr std::uint32_t kRekeyWords = 64 * 1024 / 4;

void read_entropy(unsigned char* p, std::size_t n) {
  std::size_t got = 0;
  while (got < n) {
    const ssize_t r = getrandom(p + got, n - got, 0);
    if (r > 0) {
      got += static_cast<std::size_t>(r);
      continue;
    }
    if (r < 0 && errno == EINTR) continue;
    // No getrandom in this kernel: the bytes already read are kept and /dev/urandom supplies the
    // rest.
    if (r < 0 && errno == ENOSYS) break;
    internal_failure("operating-system entropy could not be read");
  }
  if (got == n) return;
  // Kernels without getrandom.
  const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) internal_failure("operating-system entropy could not be read");
  while (got < n) {
    const ssize_t r = ::read(fd, p + got, n - got);
    if (r > 0) {
      got += static_cast<std::size_t>(r);
    } else if (!(r < 0 && errno == EINTR)) {
      ::close(fd);
      internal_failure("operating-system entropy could not be read");
    }
  }
  ::close(fd);
}

ChaCha12& os_generator() {
  ThreadState& ts = t_state;
  const pid_t pid = ::getpid();
  // A changed pid means a forked child, which would otherwise repeat the parent's stream.
  if (!ts.os_keyed || ts.os_pid != pid || ts.os_words >= kRekeyWords) {
    unsigned char bytes[32];
    read_entropy(bytes, sizeof bytes);
    std::uint32_t key[8];
    for (int i = 0; i < 8; ++i)
      key[i] = static_cast<std::uint32_t>(bytes[4 * i]) | static_cast<std::uint32_t>(bytes[4 * i + 1]) << 8 |
               static_cast<std::uint32_t>(bytes[4 * i + 2]) << 16 | static_cast<std::uint32_t>(bytes[4 * i + 3]) << 24;
    ts.os.rekey(key);
    ts.os_keyed = true;
    ts.os_pid = pid;
    ts.os_words = 0;
  }
  return ts.os;
}

}  // namespace

bool global_seed(std::uint64_t* value) noexcept {
  if (g_seed_state.load(std::memory_order_acquire) != 2) return false;
  *value = g_seed_value;
  return true;
}

std::uint64_t base_seed() noexcept {
  std::uint64_t v;
  return global_seed(&v) ? v : 0xDEADBEEFull;
}

void seed_process_and_thread(std::uint64_t val) noexcept {
  int expect = 0;
  // Only the first caller stores its value; a later caller waits for that store, then still keys
  // its own thread with its own val.
  if (g_seed_state.compare_exchange_strong(expect, 1, std::memory_order_acquire, std::memory_order_acquire)) {
    g_seed_value = val;
    g_seed_state.store(2, std::memory_order_release);
  } else {
    while (g_seed_state.load(std::memory_order_acquire) != 2) sched_yield();
  }
  ThreadState& ts = t_state;
  ts.gen.rekey(val);
  ts.has_gen = true;
}

ChaCha12& thread_generator() noexcept {
  ThreadState& ts = t_state;
  if (!ts.has_gen) [[unlikely]] {
    const std::uint64_t id = g_next_thread_id.fetch_add(1, std::memory_order_relaxed);
    // Multiplying by an odd constant is a bijection mod 2^64, so distinct hashes of ids give
    // distinct seeds; for id 1 without a seed: 0xDEADBEEF + siphash13_u64(1) * constant, wrapping.
    const std::uint64_t s = base_seed() + siphash13_u64(id) * 0x9E3779B97F4A7C15ull;
    ts.gen.rekey(s);
    ts.has_gen = true;
  }
  return ts.gen;
}

std::uint64_t os_draw_u64() {
  ChaCha12& g = os_generator();
  // Charged before the draw, so the draw that reaches the budget still uses the old key; the next
  // call rekeys.
  t_state.os_words += 2;
  return g.draw_u64();
}

void os_draw_seeds(std::uint64_t* out, std::size_t n) {
  ChaCha12& g = os_generator();
  for (std::size_t i = 0; i < n; ++i) out[i] = g.draw_u64();
  const std::size_t words = 2 * n;
  // A batch of at least the budget saturates the count, forcing a rekey on the next call.
  t_state.os_words = words >= kRekeyWords ? kRekeyWords : t_state.os_words + static_cast<std::uint32_t>(words);
}

}  // namespace trevask::random
