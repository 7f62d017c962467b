// New shapes for the same elements: reshape, flattening, squeezing and axis
// insertion.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "core/strided.hpp"
#include "shape/layout.hpp"
#include "shape/shape.hpp"

namespace trevask::shape {

namespace {

// Formats the request exactly as the caller gave it, including -1 and invalid entries, for the
// error text.
std::string entries_text(std::span<const std::int64_t> e) {
  std::string s = "[";
  for (std::size_t i = 0; i < e.size(); ++i) {
    if (i) s += ", ";
    s += std::to_string(e[i]);
  }
  return s + "]";
}

// Multiplies modulo 2^64 through unsigned types, so huge requests wrap instead of causing
// signed-overflow undefined behaviour; the exact checks below catch the wrapped cases.
std::int64_t wrapping_mul(std::int64_t a, std::int64_t b) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) * static_cast<std::uint64_t>(b));
}

}  // namespace

// Resolves at most one -1 from the element count, then validates the entries. For example, size 12
// with [-1, 3, 2] gives known 6 and the -1 becomes 2. Every failure raises before into_shape
// copies anything.
NdArray reshape(const NdArray& a, std::span<const std::int64_t> req) {
  const std::int64_t size = static_cast<std::int64_t>(a.size());
  std::size_t unknown = 0;
  for (std::int64_t e : req) unknown += e == -1;
  if (unknown > 1) value_error("can only specify one unknown dimension");
  std::int64_t known = 1;
  // Entries below 2 count as 1 here, so a 0 or a negative entry cannot zero or flip the product;
  // the loops below reject those entries by value.
  for (std::int64_t e : req) known = wrapping_mul(known, e < 2 ? 1 : e);
  auto cannot = [&]() -> void {
    value_error("cannot reshape array of size " + std::to_string(size) + " into shape " + entries_text(req));
  };
  std::vector<std::int64_t> resolved(req.begin(), req.end());
  if (unknown == 1) {
    // known can only be 0 after wrapping. In that case, and when size is not a multiple of known,
    // the reshape-size message is raised.
    if (known == 0 || size % known != 0) cannot();
    for (std::int64_t& e : resolved) {
      if (e == -1)
        e = size / known;
      else if (e < 1)
        value_error(std::to_string(e) + " is not a valid dimension size");
    }
  } else {
    for (std::int64_t e : resolved)
      if (e < 1) value_error(std::to_string(e) + " is not a valid dimension size");
  }
  std::int64_t product = 1;
  for (std::int64_t e : resolved) product = wrapping_mul(product, e);
  // Size 6 with [4, -1] is already rejected at the modulo test above. Without -1, [2, 2] against
  // size 6 fails here.
  if (product != size) cannot();
  // Exact checks: a negative entry or a count beyond the signed range only
  // arise after wrapping.
  Shape lengths;
  lengths.reserve(resolved.size());
  for (std::int64_t e : resolved) {
    if (e < 0) shape_error(ShapeErr::IncompatibleShape);
    lengths.push_back(static_cast<std::size_t>(e));
  }
  return shape::into_shape(a, std::move(lengths));
}

NdArray squeeze(const NdArray& a) {
  Shape kept;
  // Axes of length 0 or 1 are dropped. into_shape then checks that the remaining product equals
  // the element count.
  for (std::size_t d : a.shape)
    if (d >= 2) kept.push_back(d);
  return shape::into_shape(a, std::move(kept));
}

// The elements are copied in row-major order from any strides into a new 1-D array.
NdArray flatten(const NdArray& a) { return NdArray::vector(strided::row_major_copy(a)); }

NdArray flatten_full(const NdArray& a, bool column_major) {
  // Below two axes, both orders coincide, so the plain flatten is used.
  if (column_major && a.ndim() >= 2) {
    // column-major order is the row-major order of the axes reversed
    Shape sh(a.shape);
    Strides st(a.strides);
    std::reverse(sh.begin(), sh.end());
    std::reverse(st.begin(), st.end());
    Buffer b = Buffer::uninit(a.size());
    strided::row_major_copy(a.first(), sh, st, b.data());
    return NdArray::vector(std::move(b));
  }
  return flatten(a);
}

NdArray expand_dims(const NdArray& a, std::int64_t axis) {
  // For ndim 2, axis -1 resolves to 2, which appends the new axis; axis 3 is out of bounds.
  const std::size_t pos = shape::axis_index(axis, a.ndim() + 1);  // one of ndim + 1 places
  Shape lengths(a.shape);
  lengths.insert(lengths.begin() + static_cast<std::ptrdiff_t>(pos), 1);
  return shape::into_shape(a, std::move(lengths));
}

}  // namespace trevask::shape
