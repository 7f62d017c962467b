// Item access of the ndarray class: a[i], a[mask], a[i] = value.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "core/strided.hpp"
#include "indexing/indexing.hpp"

namespace trevask::indexing {

namespace {

// Elements of `a` at flat positions j < min(N, mask length) with mask[j]
// set, in one pass.
template <class Pred>
NdArray masked_select(const NdArray& a, std::size_t mask_len, Pred&& selected) {
  const std::size_t n = std::min(a.size(), mask_len);
  Buffer out = Buffer::uninit(n);
  double* o = out.data();
  std::size_t count = 0;
  if (a.is_row_major()) {
    const double* p = a.first();
    for (std::size_t j = 0; j < n; ++j) {
      o[count] = p[j];
      count += selected(j) ? 1 : 0;
    }
  } else {
    std::size_t j = 0;
    const double* p = a.first();
    strided::for_each_offset(a.shape, a.strides, [&](std::ptrdiff_t off) {
      if (j < n && selected(j)) o[count++] = p[off];
      ++j;
    });
  }
  out.truncate(count);
  return NdArray::vector(std::move(out));
}

}  // namespace

NdArray read_row(const NdArray& a, std::int64_t key) {
  const double* row = a.first() + row_position(a, key) * a.strides[0];
  std::span<const std::size_t> sh = a.shape.span().subspan(1);
  std::span<const std::ptrdiff_t> st = a.strides.span().subspan(1);
  return strided::owned_copy(row, sh, st);
}

NdArray select_by_mask(const NdArray& a, std::span<const unsigned char> mask) {
  return masked_select(a, mask.size(), [&](std::size_t j) { return mask[j] != 0; });
}

NdArray select_by_array(const NdArray& a, const NdArray& key) {
  Buffer keep;
  const double* k = strided::row_major_read(key, keep);
  return masked_select(a, key.size(), [&](std::size_t j) { return k[j] != 0.0; });
}

}  // namespace trevask::indexing
