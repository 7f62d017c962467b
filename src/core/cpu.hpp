// Processor features, the vector layer, and the one way a kernel picks the
// build that runs.
//
// Kernels that gain from wider vectors are compiled more than once from one
// source: for the x86-64 baseline (SSE2) and for one or two wider levels
// (AVX2, AVX-512), each build marked with TV_TARGET_AVX2 / TV_TARGET_AVX512.
// Which build runs is decided by `cpu::pick(baseline, avx2, avx512)` (or by
// its rule `cpu::at_least(level)` where a wider build sits beside an inlined
// portable loop), nowhere else; the one other feature, carry-less multiply
// for checksums, is asked with `cpu::clmul()`. Every build performs the same
// IEEE operations in the same order and none fuses a multiply with an add, so
// every level gives the same bits. (The AVX-512 target implies FMA; only
// -ffp-contract=off, set for the whole module, keeps the compiler from
// contracting a * b + c there.) Where two values that may both be NaN meet in
// a sum or a product, the instruction passes on its first operand's NaN and
// the compiler may swap the operands: such operations are written with
// acc_add and acc_mul (core/ordered.hpp), which fix the order.
//
// The level in use is the machine's best, capped by the environment variable
// TREVASK_SIMD (`baseline`, `avx2` or `avx512`), read once, at the first
// probe. Any other value is ignored: the machine's best is used. A cap above
// what the machine has leaves the machine's best.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace trevask::cpu {

// The levels, in increasing order.
//   baseline: x86-64 (SSE2);
//   avx2:     AVX2 and POPCNT;
//   avx512:   the avx2 level plus AVX-512 F, DQ and VL.
enum class Level : unsigned char { baseline, avx2, avx512 };

namespace detail {

// The probe's result packed in a byte: the level in bits 0-1, CLMUL in bit 2;
// kUnprobed until the first probe. Read without a guard: kernels ask per call.
inline constexpr unsigned char kUnprobed = 0xFF;
inline std::atomic<unsigned char> g_probed{kUnprobed};

// Probes the processor and reads TREVASK_SIMD, once per process (later calls
// return the first result); stores the result in g_probed.
[[gnu::cold]] unsigned char probe_once() noexcept;

inline unsigned char probed() noexcept {
  const unsigned char v = g_probed.load(std::memory_order_relaxed);
  return v != kUnprobed ? v : probe_once();
}

}  // namespace detail

// The level in use: the machine's best, capped by TREVASK_SIMD.
inline Level level() noexcept { return static_cast<Level>(detail::probed() & 3u); }

// Carry-less multiply with SSE4.1 (checksums): where the machine has it,
// unless TREVASK_SIMD is `baseline`.
inline bool clmul() noexcept { return (detail::probed() & 4u) != 0; }

// Whether builds of level l may run (the rule pick applies).
inline bool at_least(Level l) noexcept { return level() >= l; }

// The one dispatch form: the argument for the level in use. A kernel without
// a build for some level names the build of the level below it there; one
// that only has a wider build beside a portable loop of its caller passes
// nullptr for the levels that take the portable loop.
template <class T>
inline T pick(T baseline, T avx2, T avx512) noexcept {
  return at_least(Level::avx512) ? avx512 : at_least(Level::avx2) ? avx2 : baseline;
}

// Shorthands for a kernel with one wider build beside its caller's portable
// loop: that build at its level and above, else null.
template <class Fn>
inline Fn from_avx2(Fn f) noexcept {
  return pick<Fn>(nullptr, f, f);
}
template <class Fn>
inline Fn from_avx512(Fn f) noexcept {
  return pick<Fn>(nullptr, nullptr, f);
}

}  // namespace trevask::cpu

// The wider builds of a kernel. Functions carrying these run only after
// cpu::pick chose their level.
#define TV_TARGET_AVX2 __attribute__((target("avx2,popcnt")))
#define TV_TARGET_AVX512 __attribute__((target("avx2,popcnt,avx512f,avx512dq,avx512vl")))

// Helpers of vector code: always inlined, so each takes the target of the
// build it is inlined into and vectors never cross a call boundary.
#define TV_VECTOR_INLINE inline __attribute__((always_inline))

// ---------------------------------------------------------------------------
// The vector layer: GCC vector types (element-wise operators, compares give
// lane masks of all ones) with loads and stores through memcpy (any address,
// no aliasing assumptions). The same source compiles to SSE2, AVX2 or
// AVX-512 instructions according to the build it is inlined into.
//
// Passing a 32- or 64-byte vector by value to a function of another build
// would change the ABI; these helpers are always inlined, so the note GCC
// gives about that does not apply.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

namespace trevask {

typedef double v2d __attribute__((vector_size(16)));
typedef double v4d __attribute__((vector_size(32)));
typedef double v8d __attribute__((vector_size(64)));
typedef long long v2l __attribute__((vector_size(16)));  // lane masks of v2d
typedef long long v4l __attribute__((vector_size(32)));
typedef long long v8l __attribute__((vector_size(64)));
typedef int v2i __attribute__((vector_size(8)));  // 32-bit lanes, as many as a vNd has
typedef int v4i __attribute__((vector_size(16)));
typedef int v8i __attribute__((vector_size(32)));
typedef std::uint32_t v4u __attribute__((vector_size(16)));
typedef std::uint32_t v8u __attribute__((vector_size(32)));
typedef std::uint32_t v16u __attribute__((vector_size(64)));

// Lanes of a vector type.
template <class V>
inline constexpr std::size_t kLanes = sizeof(V) / sizeof(V{}[0]);

// Loads and stores of unaligned vectors (V may also be double: one element).
template <class V>
TV_VECTOR_INLINE V vload(const double* p) noexcept {
  V v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

template <class V>
TV_VECTOR_INLINE void vstore(double* p, const V& v) noexcept {
  std::memcpy(p, &v, sizeof v);
}

// Every lane x (a -0.0 stays -0.0), written as a shuffle of lane 0: GCC
// compiles that to one broadcast at every level, where lane-by-lane
// assignments (or an initializer of equal elements) may become one insert a
// lane in an AVX-512 build.
template <class V>
TV_VECTOR_INLINE V vsplat(double x) noexcept {
  if constexpr (kLanes<V> == 2) {
    return V{x, x};
  } else if constexpr (kLanes<V> == 4) {
    const V v = {x};
    return __builtin_shufflevector(v, v, 0, 0, 0, 0);
  } else {
    static_assert(kLanes<V> == 8);
    const V v = {x};
    return __builtin_shufflevector(v, v, 0, 0, 0, 0, 0, 0, 0, 0);
  }
}

}  // namespace trevask

#pragma GCC diagnostic pop
