#include "core/cpu.hpp"

#include <cstdlib>
#include <cstring>

namespace trevask::cpu {

namespace {

// The machine's best level. The compiler's probe also checks that the
// operating system saves the wide registers.
Level machine_level() noexcept {
#if defined(__x86_64__)
  if (!__builtin_cpu_supports("avx2") || !__builtin_cpu_supports("popcnt")) return Level::baseline;
  if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl"))
    return Level::avx512;
  return Level::avx2;
#else
  return Level::baseline;
#endif
}

// The cap TREVASK_SIMD sets: exactly one of the level names; anything else
// (unset, empty, unknown) sets none.
Level env_cap() noexcept {
  const char* v = std::getenv("TREVASK_SIMD");
  if (v == nullptr) return Level::avx512;
  if (std::strcmp(v, "baseline") == 0) return Level::baseline;
  if (std::strcmp(v, "avx2") == 0) return Level::avx2;
  return Level::avx512;
}

}  // namespace

namespace detail {

[[gnu::cold]] unsigned char probe_once() noexcept {
  static const unsigned char packed = [] {
#if defined(__x86_64__)
    // may run from a static initialiser, before the compiler's own probe ran
    __builtin_cpu_init();
#endif
    const Level machine = machine_level(), cap = env_cap();
    const Level use = cap < machine ? cap : machine;
#if defined(__x86_64__)
    const bool clmul = cap != Level::baseline && __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
#else
    const bool clmul = false;
#endif
    const auto v = static_cast<unsigned char>(static_cast<unsigned>(use) | (clmul ? 4u : 0u));
    g_probed.store(v, std::memory_order_relaxed);
    return v;
  }();
  return packed;
}

}  // namespace detail

}  // namespace trevask::cpu
