// The stable radix sort of the ordering functions: keys ascending as
// unsigned 64-bit integers, bare or paired with a position.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/interrupt.hpp"

namespace trevask::ordering {

// A value's key with its position.
struct KeyPos {
  std::uint64_t key;
  std::uint64_t pos;
};

// Runs of at most this many elements are sorted by insertion.
constexpr std::size_t kInsertionMax = 32;

// Stable sort of a[0..n) by key, ascending; tmp holds n elements. T is
// std::uint64_t (the key itself) or KeyPos. The work is reported to `meter`
// (about three operations per element and pass).
template <class T>
void radix_sort(T* a, T* tmp, std::size_t n, Meter& meter);

}  // namespace trevask::ordering
