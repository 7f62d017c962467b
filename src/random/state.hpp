// Seeding state of the random subsystem: the process-wide seed cell, the
// per-thread deterministic generator and the per-thread generator keyed from
// operating-system entropy. No interpreter calls; every function acts on the
// calling thread's own state only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "random/chacha.hpp"

namespace trevask::random {

// The value of the first `seed` call of the process, else 0xDEADBEEF.
std::uint64_t base_seed() noexcept;
// Whether the seed cell holds a value, and its value.
bool global_seed(std::uint64_t* value) noexcept;
// The effect of `seed(val)`: store into the cell if it is empty (a
// concurrent first store completes first), then re-key the calling thread's
// generator from `val` alone.
void seed_process_and_thread(std::uint64_t val) noexcept;

// The calling thread's deterministic generator, created at its first use from
// the base seed and a new thread identifier.
ChaCha12& thread_generator() noexcept;

// One draw of the calling thread's generator keyed from operating-system
// entropy (re-keyed after 64 KiB of output and in a forked child).
std::uint64_t os_draw_u64();
// `n` such draws, in order.
void os_draw_seeds(std::uint64_t* out, std::size_t n);

}  // namespace trevask::random
