// Bodies of the ordering functions: sorts along an axis, lexsort,
// partitions, sorted search, binning and unique values. Plain C++ over
// NdArray; the entry points are in py/ordering.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "core/interrupt.hpp"
#include "core/ndarray.hpp"

namespace trevask::ordering {

// Every lane along `axis` sorted (stable; NaN last), in a row-major result of
// the input's shape; argsort gives the positions along the axis that sort it.
//
// Every body here that sorts or selects reports its work to `interrupt`
// (core/interrupt.hpp).
NdArray sort(const NdArray& x, std::int64_t axis, Interrupt& interrupt);
NdArray argsort(const NdArray& x, std::int64_t axis, Interrupt& interrupt);
// All elements sorted into the input's shape; an empty input gives (0,).
NdArray sort_complex(const NdArray& x, Interrupt& interrupt);

// The positions that sort the 1-D keys by the last key first, ties falling
// through to the earlier keys.
NdArray lexsort(const std::vector<NdArray>& keys, Interrupt& interrupt);

// Every lane along `axis` with the values of ranks `kth` in place, smaller
// ones before, the others after (argpartition: their positions). A 0-d
// input gives a copy (argpartition: 0-d 0.0).
NdArray partition(const NdArray& x, const std::vector<std::int64_t>& kth, std::int64_t axis, Interrupt& interrupt);
NdArray argpartition(const NdArray& x, const std::vector<std::int64_t>& kth, std::int64_t axis,
                     Interrupt& interrupt);

// Where v would be inserted into the sorted row-major elements of `a`:
// before equal elements (side "left") or after them ("right"; any other side
// is a ValueError).
std::size_t searchsorted(const NdArray& a, double v, std::string_view side);
// For each element of x (row-major), the number of sorted bin edges at most
// that element.
NdArray digitize(const NdArray& x, const NdArray& bins, Interrupt& interrupt);

// Distinct bit patterns of the elements, ascending as unsigned integers.
NdArray unique(const NdArray& a, Interrupt& interrupt);
// Groups of sorted values within 1e-15 of their first value: the first
// values, their first positions, every element's group, and the counts.
struct UniqueFull {
  Buffer values, index, inverse, counts;
};
UniqueFull unique_full(const NdArray& a, bool want_inverse, Interrupt& interrupt);

}  // namespace trevask::ordering
