// Interrupting long loops.
//
// Loops that can run for seconds report the element operations they have
// done to an `Interrupt`, which calls its check after every 2^20 of them:
// work that grows with an argument (the m passes of polyint_zq and
// polyder_zq, the rounds of diff, the degree of polyfit_zq, the products of
// matrix_power, polyval_zq, polymul, polyroots_zq, cov) and work over huge
// data (sorts, selections, unique values, conversions to and from Python
// objects, texts and text files, archives, draws and shuffles, the split
// Fourier transforms). Entry points pass `check_signals` (py/boundary.hpp),
// or `check_signals_unlocked` when the body runs with the interpreter lock
// released: it runs the interpreter's pending signal handlers and throws
// PyErrorSet when one raised (KeyboardInterrupt for Ctrl-C), so the body
// unwinds, its partial results are released and the call raises that
// exception. Bodies see only the function pointer and stay free of Python.
//
// The check runs on the thread that made the Interrupt (the calling thread)
// only. Work on the pool reports through a `Meter` of its own per piece: on
// the calling thread a meter runs the check, elsewhere it throws PyErrorSet
// once the calling thread's check has thrown (the Python exception is set
// by then, on the calling thread, which is where the pool hands the first
// exception on to). A piece of work the calling thread is not part of is
// stopped only once the calling thread checks again.
//
// A loop of cheap elements reports whole blocks (`in_blocks`), so that its
// inner loop stays as it was; one whose elements each cost far more than a
// count (a Python object made, a text written) may report them one by one.
#pragma once

#include <atomic>
#include <cstddef>
#include <thread>

#include "core/errors.hpp"

namespace trevask {

class Interrupt {
 public:
  using Check = void (*)();
  static constexpr std::size_t kEvery = std::size_t(1) << 20;

  explicit Interrupt(Check check) noexcept : check_(check), owner_(std::this_thread::get_id()) {}
  Interrupt(const Interrupt&) = delete;
  Interrupt& operator=(const Interrupt&) = delete;

  // An Interrupt whose check never stops anything, for bodies run where no
  // signal is to be handled.
  static Interrupt& never() noexcept {
    static Interrupt none([] {});
    return none;
  }

  // Reports `ops` element operations just done on the calling thread; may
  // throw (from the check).
  void step(std::size_t ops) {
    if (ops < left_) {
      left_ -= ops;
      return;
    }
    left_ = kEvery;
    poll();
  }

  // Checks now: on the calling thread runs the check (what it throws passes
  // on, the Interrupt marked stopped), on any other thread throws
  // PyErrorSet once it is stopped.
  void poll() {
    if (std::this_thread::get_id() == owner_) {
      try {
        check_();
      } catch (...) {
        stopped_.store(true, std::memory_order_relaxed);
        throw;
      }
    } else if (stopped_.load(std::memory_order_relaxed)) {
      throw PyErrorSet{};
    }
  }

 private:
  Check check_;
  std::thread::id owner_;
  std::size_t left_ = kEvery;
  std::atomic<bool> stopped_{false};
};

// The work of one thread (a piece on the pool, or a loop of the calling
// thread) reported to an Interrupt; a meter is used by one thread only. Its
// first report polls, so that short pieces on the pool check too.
class Meter {
 public:
  explicit Meter(Interrupt& interrupt) noexcept : in_(&interrupt) {}

  // Reports `ops` element operations just done; may throw (Interrupt::poll).
  void step(std::size_t ops) {
    if (ops < left_) {
      left_ -= ops;
      return;
    }
    left_ = Interrupt::kEvery;
    in_->poll();
  }

 private:
  Interrupt* in_;
  std::size_t left_ = 0;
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
