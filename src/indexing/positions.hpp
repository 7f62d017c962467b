// Float values used as positions: truncation toward zero with explicit
// saturation (a bare cast of an out-of-range double is undefined).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace trevask {

// NaN -> 0; >= 2^63 -> INT64_MAX; <= -2^63 -> INT64_MIN.
inline std::int64_t position_signed(double v) noexcept {
  if (v != v) return 0;
  if (v >= 9223372036854775808.0) return INT64_MAX;
  if (v <= -9223372036854775808.0) return INT64_MIN;
  return static_cast<std::int64_t>(v);
}

// NaN and negatives -> 0; >= 2^64 -> UINT64_MAX.
inline std::uint64_t position_unsigned(double v) noexcept {
  if (!(v > 0.0)) return 0;
  if (v >= 18446744073709551616.0) return UINT64_MAX;
  return static_cast<std::uint64_t>(v);
}

// An allocator that leaves elements uninitialised on resize: position
// vectors are written in full right after they are sized.
template <class T>
struct UninitAlloc : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = UninitAlloc<U>;
  };
  UninitAlloc() noexcept = default;
  template <class U>
  UninitAlloc(const UninitAlloc<U>&) noexcept {}
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... A>
  void construct(U* p, A&&... a) {
    ::new (static_cast<void*>(p)) U(std::forward<A>(a)...);
  }
};

using PosVec = std::vector<std::int64_t, UninitAlloc<std::int64_t>>;

}  // namespace trevask
