// Item access of the ndarray class: a[i], a[mask], a[i] = value.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "core/strided.hpp"
#include "core/truth.hpp"
#include "indexing/indexing.hpp"
#include "indexing/pieces.hpp"

namespace trevask::indexing {

namespace {

// Elements of `a` at flat positions j < min(N, mask length) whose mask entry
// is set, in order; count(lo, hi) counts the set entries of [lo, hi). On the
// pool above a grain (indexing/pieces.hpp).
template <class Count, class Pred>
NdArray masked_select(const NdArray& a, std::size_t mask_len, Count&& count, Pred&& selected) {
  const std::size_t n = std::min(a.size(), mask_len);
  if (a.is_row_major()) {
    const double* p = a.first();
    return compact(n, count, [&](std::size_t lo, std::size_t hi, double* o, std::size_t cap) {
      return compact_run(lo, hi, o, cap, [p](std::size_t j) { return p[j]; }, selected);
    });
  }
  // Another layout: runs of the row-major walk from each piece's start.
  const auto lay = strided::plan<1>(a.shape, {a.strides.data()}, {a.first()});
  const std::ptrdiff_t step = lay.n ? lay.step(0) : 0;
  return compact(n, count, [&](std::size_t lo, std::size_t hi, double* o, std::size_t cap) {
    std::size_t k = 0;
    strided::walk(lay, lo, hi, [&](std::size_t pos, const double* const* row, std::size_t cnt) {
      const double* q = row[0];
      for (std::size_t t = 0; t < cnt; ++t, q += step) {
        if (k == cap) return false;
        if (selected(pos + t)) o[k++] = *q;
      }
      return true;
    });
    return k;
  });
}

}  // namespace

NdArray read_row(const NdArray& a, std::int64_t key) {
  const double* row = a.first() + row_position(a, key) * a.strides[0];
  std::span<const std::size_t> sh = a.shape.span().subspan(1);
  std::span<const std::ptrdiff_t> st = a.strides.span().subspan(1);
  return strided::owned_copy(row, sh, st);
}

NdArray select_by_mask(const NdArray& a, std::span<const unsigned char> mask) {
  const unsigned char* m = mask.data();
  auto count = [m](std::size_t lo, std::size_t hi) {
    std::size_t k = 0;
    for (std::size_t j = lo; j < hi; ++j) k += m[j] != 0;
    return k;
  };
  return masked_select(a, mask.size(), count, [m](std::size_t j) { return m[j] != 0; });
}

NdArray select_by_array(const NdArray& a, const NdArray& key) {
  Buffer keep;
  const double* k = strided::row_major_read(key, keep);
  auto count = [k](std::size_t lo, std::size_t hi) {
    return static_cast<std::size_t>(truth::count_nonzero(k + lo, hi - lo));
  };
  return masked_select(a, key.size(), count, [k](std::size_t j) { return k[j] != 0.0; });
}

}  // namespace trevask::indexing
