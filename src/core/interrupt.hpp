// Interrupting long loops.
//
// Loops that can run for seconds report the element operations they have
// done to an `Interrupt`, which calls its check after every 2^20 of them:
// work that grows with an argument (the m passes of polyint_zq and
// polyder_zq, the rounds of diff, the degree of polyfit_zq, the products of
// matrix_power, polyval_zq, polymul, polyroots_zq, cov, our own matrix
// products) and work over huge data (sorts, selections, unique values,
// conversions to and from Python objects, texts and text files, archives,
// draws and shuffles, the split Fourier transforms). Calls that make one
// pass over their values do not report; a quick transform, draw or product
// (py/boundary.hpp, kQuickValues) reports to an Interrupt without a check.
// Entry points pass `signal_check()` (py/boundary.hpp): on the
// interpreter's main thread, the only one where signal handlers run,
// a check that runs the pending handlers (taking the interpreter lock back
// for it when the body runs without it) and throws PyErrorSet when one
// raised (KeyboardInterrupt for Ctrl-C), so the body unwinds, its partial
// results are released and the call raises that exception; elsewhere none
// (there is nothing to find). Bodies see only the function pointer and stay
// free of Python.
//
// The check runs on the thread that made the Interrupt (the calling thread)
// only, and never inside the pool (pool::inside(): a thread there must not
// wait for the interpreter lock). An Interrupt with a check watches the
// calling thread's pool jobs (pool::Watch): the thread takes its share of
// pieces outside the arena, where its meters check, and checks while it
// waits for the last pieces of the pool's workers. Work on the pool reports
// through a `Meter` of its own per piece: on the calling thread outside the
// pool a meter runs the check, elsewhere it throws PyErrorSet once the
// calling thread's check has thrown (the Python exception is set by then, on
// the calling thread, which is where the pool hands the first exception on
// to). A piece of work the calling thread is not part of is stopped only
// once the calling thread checks again.
//
// A loop of cheap elements reports whole blocks (`in_blocks`), so that its
// inner loop stays as it was; one whose elements each cost far more than a
// count (a Python object made, a text written) may report them one by one.
#pragma once

#include <atomic>
#include <cstddef>

#include "core/assertions.hpp"
#include "core/errors.hpp"
#include "core/pool.hpp"

namespace trevask {

// Element operations left before the next look: a countdown of kEvery
// operations, started at `left`.
class Countdown {
 public:
  static constexpr std::size_t kEvery = std::size_t(1) << 20;
  explicit constexpr Countdown(std::size_t left) noexcept : left_(left) {}
  // Counts `ops` operations done; true when a look is due (the count starts again).
  bool due(std::size_t ops) noexcept {
    if (ops < left_) {
      left_ -= ops;
      return false;
    }
    left_ = kEvery;
    return true;
  }

 private:
  std::size_t left_;
};

class Interrupt {
 public:
  // The check; `now` asks it to look at once, where it would otherwise
  // look only after a pause since its last look.
  using Check = void (*)(bool now);
  static constexpr std::size_t kEvery = Countdown::kEvery;

  // `check` may be null: nothing to check on this thread. An Interrupt with
  // a check is the calling thread's innermost one for its scope.
  explicit Interrupt(Check check) noexcept
      : check_(check), owner_(pthread_self()), watch_(check ? &watch_poll : nullptr, this, owner_) {}
  Interrupt(const Interrupt&) = delete;
  Interrupt& operator=(const Interrupt&) = delete;

  // A blocking system call of the calling thread ended early because a
  // signal arrived (EINTR, or a short transfer): runs the check of the
  // thread's innermost Interrupt at once (poll), so that a Ctrl-C ends the
  // call before it is retried, and the retry may block again.
  static void signal_arrived() {
    if (pool::Watch* w = pool::Watch::innermost()) w->poll(w->self, true);
  }

  // An Interrupt that never stops anything, for bodies run where no signal
  // is to be handled.
  static Interrupt& never() noexcept {
    static Interrupt none(nullptr);
    return none;
  }

  // Reports `ops` element operations just done on the calling thread; may
  // throw (from the check).
  void step(std::size_t ops) {
    if (left_.due(ops)) poll();
  }

  // Checks now: on the calling thread outside the pool runs the check (what
  // it throws passes on, the Interrupt marked stopped), elsewhere does
  // nothing. Once stopped, it throws PyErrorSet everywhere and never runs
  // the check again: the check's exception is set, and a stopped call runs
  // no more Python code (signal handlers included).
  void poll(bool now = false) {
    if (stopped_.load(std::memory_order_relaxed)) throw PyErrorSet{};
    if (check_ && pthread_equal(pthread_self(), owner_)) {
      // its jobs never take it into the pool (pool::Watch)
      TV_ASSERT(!pool::inside());
      try {
        check_(now);
      } catch (...) {
        stopped_.store(true, std::memory_order_relaxed);
        throw;
      }
    }
  }

 private:
  static void watch_poll(void* self, bool now) { static_cast<Interrupt*>(self)->poll(now); }

  Check check_;
  pthread_t owner_;
  Countdown left_{kEvery};
  std::atomic<bool> stopped_{false};
  pool::Watch watch_;  // where there is a check: the thread's innermost one
};

// The work of one thread (a piece on the pool, or a loop of the calling
// thread) reported to an Interrupt; a meter is used by one thread only. Its
// first report polls, so that short pieces on the pool check too.
class Meter {
 public:
  explicit Meter(Interrupt& interrupt) noexcept : in_(&interrupt) {}

  // Reports `ops` element operations just done; may throw (Interrupt::poll).
  void step(std::size_t ops) {
    if (left_.due(ops)) in_->poll();
  }

 private:
  Interrupt* in_;
  Countdown left_{0};
};

// Elements in a block of `in_blocks`: a few hundred microseconds of the
// slowest work reported this way, a few of the fastest.
inline constexpr std::size_t kMeterBlock = std::size_t(1) << 16;

// f(begin, end) over [0, n) in blocks of kMeterBlock elements, each
// reported to `meter` once done, as `weight` operations an element.
template <class F>
inline void in_blocks(std::size_t n, Meter& meter, F&& f, std::size_t weight = 1) {
  for (std::size_t b = 0; b < n;) {
    const std::size_t e = n - b > kMeterBlock ? b + kMeterBlock : n;
    f(b, e);
    meter.step((e - b) * weight);
    b = e;
  }
}

}  // namespace trevask
