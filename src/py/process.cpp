#include "core/process.hpp"

#include <pthread.h>

#include <thread>

#include "core/buffer.hpp"
#include "core/pool.hpp"
#include "fft/plans.hpp"
#include "py/boundary.hpp"
#include "py/ref.hpp"

namespace trevask::process {
namespace {

// The process's fork handlers, one set, whose steps run in this order: the
// forking thread's pool jobs first (their pieces may still need what the
// later steps hold: a BLAS call, a plan, the block cache), then BLAS calls,
// the FFT planner and the block cache; after the fork, in reverse.
void before_fork() noexcept {
  pool::fork_prepare();
  g_forks.fetch_add(1);
  while (g_blas.load() != 0) std::this_thread::sleep_for(kPoll);
  fft::lock_planner_for_fork();
  lock_block_cache_for_fork();
}

void after_fork_parent() noexcept {
  unlock_block_cache_after_fork();
  fft::unlock_planner_after_fork();
  g_forks.fetch_sub(1);
  pool::fork_parent();
}

// The parent's other threads do not exist here; the forking thread is the
// interpreter's main thread now.
void after_fork_child() noexcept {
  unlock_block_cache_after_fork();
  fft::unlock_planner_after_fork();
  note_main_thread_after_fork();
  g_unlocked.store(0);
  g_blas.store(0);
  g_forks.store(0);
  pool::fork_child();
}

// Registered when the library is loaded, after the BLAS library's own
// handlers: ours run first before a fork, so the BLAS library shuts its
// threads down only once no product uses them.
[[maybe_unused]] const int g_fork_handlers = pthread_atfork(before_fork, after_fork_parent, after_fork_child);

PyObject* at_exit(PyObject*, PyObject*) {
  // The hook is process-wide: a sub-interpreter ending leaves it alone.
  if (PyInterpreterState_GetID(PyInterpreterState_Get()) != 0) Py_RETURN_NONE;
  t_runs_exit = true;
  g_exiting.store(true);
  if (g_unlocked.load() != 0) {
    // Without the lock, so that threads that saw the flag clear can take it
    // back and finish their call.
    PyThreadState* s = PyEval_SaveThread();
    const auto deadline = std::chrono::steady_clock::now() + kExitWait;
    while (g_unlocked.load() != 0 && (g_blas.load() != 0 || std::chrono::steady_clock::now() < deadline))
      std::this_thread::sleep_for(kPoll);
    PyEval_RestoreThread(s);
  }
  Py_RETURN_NONE;
}

PyMethodDef g_at_exit_def = {"_trevask_exit", at_exit, METH_NOARGS, nullptr};

}  // namespace

int register_exit_hook() {
  PyRef atexit = PyRef(PyImport_ImportModule("atexit"));
  if (!atexit) return -1;
  PyRef hook = PyRef(PyCFunction_NewEx(&g_at_exit_def, nullptr, nullptr));
  if (!hook) return -1;
  PyRef r = PyRef(PyObject_CallMethod(atexit.get(), "register", "O", hook.get()));
  return r ? 0 : -1;
}

}  // namespace trevask::process
