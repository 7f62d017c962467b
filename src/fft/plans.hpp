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
#pragma once

#include <fftw3.h>

#include <cstddef>
#include <cstdint>

namespace trevask::fft {

enum class Kind : std::uint8_t {
  RealToComplex,     // forward, n reals -> n/2 + 1 complex values, input preserved
  ComplexForward,    // forward complex, out of place, input preserved
  ComplexBackward,   // inverse complex, out of place, input preserved
  ComplexToReal,     // inverse, n/2 + 1 complex values -> n reals, input destroyed
};

inline constexpr std::size_t kPlansPerDirection = 64;

// True when a buffer has the alignment plans are made for.
inline bool aligned(const double* p) noexcept { return fftw_alignment_of(const_cast<double*>(p)) == 0; }

// The plan of length n (n >= 1) and kind from the calling thread's planner for
// that kind's direction, made on `in` and `out` when not cached yet (making a
// plan with the estimating planner neither reads nor writes the buffers).
// `in` and `out` must be distinct and aligned. Throws std::bad_alloc when the
// library cannot make the plan.
fftw_plan plan_for(std::size_t n, Kind kind, double* in, double* out);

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

}  // namespace trevask::fft
