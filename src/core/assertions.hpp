// TV_ASSERT(cond): a precondition stated by the code around it, checked at run
// time in the sanitizer build (TREVASK_ASSERTIONS, the Sanitize build type of
// CMakeLists.txt). A failed check writes "file:line: assertion failed: cond" to
// standard error and aborts the process. In every other build the condition is
// compiled (so it stays correct) but never evaluated.
//
// Assertions state what callers guarantee, never what users can get wrong:
// invalid arguments are reported by the entry points as Python exceptions.
// This header includes nothing of Python's and may be used anywhere.
#pragma once

#if defined(TREVASK_ASSERTIONS)

#include <cstdio>
#include <cstdlib>

namespace trevask::detail {
[[noreturn]] inline void assertion_failed(const char* cond, const char* file, int line) noexcept {
  std::fprintf(stderr, "%s:%d: assertion failed: %s\n", file, line, cond);
  std::fflush(stderr);
  std::abort();
}
}  // namespace trevask::detail

#define TV_ASSERT(cond) \
  ((cond) ? static_cast<void>(0) : ::trevask::detail::assertion_failed(#cond, __FILE__, __LINE__))

#else

#define TV_ASSERT(cond) static_cast<void>(sizeof(!(cond)))

#endif
