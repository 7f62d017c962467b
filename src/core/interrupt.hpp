// Interrupting long loops that run with the interpreter lock held.
//
// Some loops do work that grows with an argument rather than with the data:
// the m passes of polyint_zq and polyder_zq, the rounds of diff, the degree
// of polyfit_zq, the products of matrix_power. They report the element
// operations they have done to an `Interrupt`, which calls its check after
// every 2^20 of them. Entry points pass `check_signals` (py/boundary.hpp): it runs
// the interpreter's pending signal handlers and throws PyErrorSet when one
// raised (KeyboardInterrupt for Ctrl-C), so the body unwinds, its partial
// results are released and the call raises that exception. Bodies see only
// the function pointer and stay free of Python.
#pragma once

#include <cstddef>

namespace trevask {

class Interrupt {
 public:
  using Check = void (*)();
  static constexpr std::size_t kEvery = std::size_t(1) << 20;

  explicit Interrupt(Check check) noexcept : check_(check) {}

  // Reports `ops` element operations just done; may throw (from the check).
  void step(std::size_t ops) {
    if (ops < left_) {
      left_ -= ops;
      return;
    }
    left_ = kEvery;
    check_();
  }

 private:
  Check check_;
  std::size_t left_ = kEvery;
};

}  // namespace trevask
