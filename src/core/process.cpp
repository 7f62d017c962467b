// The parts of core/process.hpp that need no interpreter: parking a thread and
// the BLAS call guard. The fork handlers and the exit hook are in py/process.cpp.
#include "core/process.hpp"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <thread>

namespace trevask::process {

void park_unlocked() noexcept {
  // Signals go to the threads that can still handle them.
  sigset_t all;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, nullptr);
  g_unlocked.fetch_sub(1);
  for (;;) pause();
}

BlasCall::BlasCall() noexcept {
  for (;;) {
    g_blas.fetch_add(1);
    if (exiting_elsewhere()) {
      g_blas.fetch_sub(1);
      park_unlocked();
    }
    if (g_forks.load() == 0) return;
    g_blas.fetch_sub(1);
    while (g_forks.load() != 0) std::this_thread::sleep_for(kPoll);
  }
}

BlasCall::~BlasCall() noexcept { g_blas.fetch_sub(1); }

}  // namespace trevask::process
