// Positions of the non-zero elements (NaN counts, -0.0 does not), in five
// result forms.
#include <cstdint>
#include <vector>

#include "core/strided.hpp"
#include "core/truth.hpp"
#include "indexing/indexing.hpp"

namespace trevask::indexing {

namespace {

// The count of non-zero elements, by the truth scan (core/truth.hpp) on unit-stride runs.
std::size_t count_nonzero(const NdArray& a) {
  // A row-major array is one unit-stride run, counted by a single call of the truth scan.
  if (a.is_row_major()) return static_cast<std::size_t>(truth::count_nonzero(a.first(), a.size()));
  const auto p = strided::plan<1>(a.shape, {a.strides.data()}, {a.first()});
  std::size_t count = 0;
  // Runs of unit inner step are scanned run by run; other layouts, or a plan with no runs, are
  // tested at each offset.
  if (p.n && p.step(0) == 1) {
    strided::walk(p, 0, p.n, [&](std::size_t, const double* const* row, std::size_t n) {
      count += static_cast<std::size_t>(truth::count_nonzero(row[0], n));
    });
  } else {
    const double* q = a.first();
    // The test q[off] != 0.0 counts NaN, which compares unequal, and not -0.0, which compares
    // equal.
    strided::for_each_offset(a.shape, a.strides, [&](std::ptrdiff_t off) { count += q[off] != 0.0; });
  }
  return count;
}

// f(flat position, coordinates) for every non-zero element in row-major
// order; rank >= 1.
template <class F>
void for_each_nonzero(const NdArray& a, F&& f) {
  const std::size_t n = a.ndim();
  // An empty array returns here because the do-while below visits the first row before next() is
  // asked.
  if (a.size() == 0) return;
  const std::size_t L = a.shape[n - 1];
  const std::ptrdiff_t s = a.strides[n - 1];
  SmallVec<std::size_t> idx(n, 0);
  const double* p = a.first();
  std::size_t flat = 0;
  strided::Cursor<1> rows(a.shape.span().first(n - 1), {a.strides.span().first(n - 1)});
  do {
    // The cursor's coordinates fill the first n - 1 slots; the last slot is set per element.
    std::copy(rows.index().begin(), rows.index().end(), idx.begin());
    const double* row = p + rows.off[0];
    for (std::size_t j = 0; j < L; ++j)
      if (row[static_cast<std::ptrdiff_t>(j) * s] != 0.0) {
        idx[n - 1] = j;
        f(flat + j, idx.data());
      }
    // Rows come in row-major order, so flat advances by L per row: for shape (2, 3), element (1,
    // 2) gets 3 + 2 = 5.
    flat += L;
  } while (rows.next());
}

}  // namespace

std::vector<std::vector<std::size_t>> nonzero(const NdArray& a) {
  // A 0-d array gives one list, holding 0 when the scalar is non-zero and empty otherwise.
  if (a.ndim() == 0) {
    std::vector<std::vector<std::size_t>> r(1);
    if (*a.first() != 0.0) r[0].push_back(0);
    return r;
  }
  const std::size_t n = a.ndim(), N = count_nonzero(a);
  std::vector<std::vector<std::size_t>> r(n);
  for (auto& v : r) v.reserve(N);
  for_each_nonzero(a, [&](std::size_t, const std::size_t* idx) {
    for (std::size_t k = 0; k < n; ++k) r[k].push_back(idx[k]);
  });
  return r;
}

void nonzero_arrays(const NdArray& a, const std::function<void(NdArray&&)>& emit) {
  const auto idx = nonzero(a);
  for (std::size_t k = 0; k < idx.size(); ++k) {
    Buffer b = Buffer::uninit(idx[k].size());
    for (std::size_t j = 0; j < idx[k].size(); ++j) b[j] = static_cast<double>(idx[k][j]);
    emit(NdArray::vector(std::move(b)));
  }
}

NdArray argwhere(const NdArray& src) {
  const std::size_t n = src.ndim();
  // A 0-d source gives shape (1, 0) or (0, 0): a row per non-zero element, with no coordinates.
  if (n == 0) return NdArray::zeros(Shape{*src.first() != 0.0 ? 1u : 0u, 0});
  const std::size_t N = count_nonzero(src);
  NdArray out = NdArray::uninit(Shape{N, n});
  double* o = out.buf.data();
  for_each_nonzero(src, [&](std::size_t, const std::size_t* idx) {
    for (std::size_t k = 0; k < n; ++k) *o++ = static_cast<double>(idx[k]);
  });
  return out;
}

NdArray flatnonzero(const NdArray& src) {
  if (src.ndim() == 0) {
    Buffer b;
    if (*src.first() != 0.0) b.push_back(0.0);
    return NdArray::vector(std::move(b));
  }
  const std::size_t N = count_nonzero(src);
  Buffer b = Buffer::uninit(N + 1);  // one spare slot for the branch-free store
  // The result holds N values; the spare slot stays outside it.
  b.truncate(N);
  double* o = b.data();
  if (src.is_row_major()) {
    const double* p = src.first();
    const std::size_t n = src.size();
    std::size_t k = 0;
    // Each position is stored at o[k] and kept only when non-zero: [0, 5, 0] stores 0 at o[0],
    // then 1 at o[0] with k = 1, then 2 at o[1], the spare slot.
    for (std::size_t i = 0; i < n; ++i) {
      o[k] = static_cast<double>(i);
      k += p[i] != 0.0;
    }
  } else {
    for_each_nonzero(src, [&](std::size_t flat, const std::size_t*) { *o++ = static_cast<double>(flat); });
  }
  return NdArray::vector(std::move(b));
}

}  // namespace trevask::indexing
