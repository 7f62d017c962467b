// Position vectors of the indexing code. Float values used as positions are
// truncated toward zero with saturation: `saturate_i64`, `saturate_u64`
// (core/numeric.hpp).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/numeric.hpp"

namespace trevask::indexing {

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

}  // namespace trevask::indexing
