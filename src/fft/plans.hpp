// Transform plans of the Fourier-transform library, cached per thread.
//
// Every interpreter thread has two planners, one per direction, each keeping
// the plans it made keyed by length and kind (at most kPlansPerDirection; the
// least recently used one is dropped). Plans are made with the library's
// estimating planner only, so a plan made again for the same problem is the
// same plan and results never depend on what a cache holds.
//
// The library's planner is process-global and not thread-safe: plan creation
// and destruction run under one process-wide lock. Running a cached plan on
// new buffers needs no lock; this is all a cache hit does.
//
// A plan may be run on any pair of distinct buffers whose alignment, as the
// library reports it (`fft::aligned`), matches the buffers it was planned for:
// plans are only ever made on aligned buffers, so callers pass aligned ones.
//
// Transforms of large lengths (fft/large.hpp) also keep their twiddle factors
// in the planner of their direction: tables computed from the length alone,
// so a table made again holds the same values.
#pragma once

#include <fftw3.h>

#include <cstddef>
#include <cstdint>
#include <memory>

#include "core/buffer.hpp"
#include "core/interrupt.hpp"

namespace trevask::fft {

enum class Kind : std::uint8_t {
  RealToComplex,     // forward, n reals -> n/2 + 1 complex values, input preserved
  ComplexForward,    // forward complex, out of place, input preserved
  ComplexBackward,   // inverse complex, out of place, input preserved
  ComplexToReal,     // inverse, n/2 + 1 complex values -> n reals, input destroyed
  BatchForward,      // kBatch forward complex transforms, out of place, input destroyed
  BatchBackward,     // the same, inverse
};

inline constexpr std::size_t kPlansPerDirection = 64;

// The batch kinds transform kBatch sequences of length n read side by side,
// value j of sequence b at complex element j * kBatch + b (2 * n * kBatch
// doubles), into sequences one after the other, value j of sequence b at
// b * batch_stride(n) + j (2 * batch_stride(n) * kBatch doubles). Those are
// 4 complex values (a cache line) further apart than their length, so that
// the sequences of a length such as 1024 do not all fall into the same cache
// sets.
inline constexpr std::size_t kBatch = 8;
inline constexpr std::size_t batch_stride(std::size_t n) { return n + 4; }

// True when a buffer has the alignment plans are made for.
inline bool aligned(const double* p) noexcept { return fftw_alignment_of(const_cast<double*>(p)) == 0; }

// The plan of length n (n >= 1) and kind from the calling thread's planner for
// that kind's direction, made on `in` and `out` when not cached yet (making a
// plan with the estimating planner neither reads nor writes the buffers).
// `in` and `out` must be distinct and aligned. Throws std::bad_alloc when the
// library cannot make the plan.
fftw_plan plan_for(std::size_t n, Kind kind, double* in, double* out);

// The batch plan of length n (n >= 1) of the calling thread's planner for the
// direction, made on scratch buffers of its own when not cached yet.
fftw_plan batch_plan(std::size_t n, bool forward);

// A table of doubles for transforms of length n, identified by `tag`, from
// the calling thread's planner of the direction: `fill(out, n, forward,
// interrupt)` writes its `size` values when it is not cached yet (a fill that
// throws leaves nothing kept). The table stays valid while the caller holds
// it, whatever the planner drops meanwhile.
using Table = std::shared_ptr<const Buffer>;
Table table_for(std::size_t n, unsigned tag, bool forward, std::size_t size,
                void (*fill)(double* out, std::size_t n, bool forward, Interrupt& interrupt), Interrupt& interrupt);

// Tables a planner keeps: at most this many, of no more than kTableBytes in
// all, the least recently used dropped first; a larger table is made for each
// call (the twiddle factors of a complex length up to 2^22 are kept, 64 MiB).
inline constexpr std::size_t kTablesPerDirection = 8;
inline constexpr std::size_t kTableBytes = std::size_t(80) << 20;

// Owned library-allocated storage for n doubles (aligned for any plan).
class WorkBuffer {
 public:
  WorkBuffer() noexcept = default;
  explicit WorkBuffer(std::size_t n);
  WorkBuffer(WorkBuffer&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
  WorkBuffer& operator=(WorkBuffer&& o) noexcept;
  WorkBuffer(const WorkBuffer&) = delete;
  WorkBuffer& operator=(const WorkBuffer&) = delete;
  ~WorkBuffer() { fftw_free(p_); }
  double* data() const noexcept { return p_; }

 private:
  double* p_ = nullptr;
};

// The planner's part of the process's fork handlers (core/process.hpp).
void lock_planner_for_fork() noexcept;
void unlock_planner_after_fork() noexcept;

}  // namespace trevask::fft
