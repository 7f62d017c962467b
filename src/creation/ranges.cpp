// Ranges and grids: the bodies of arange, linspace, logspace, geomspace,
// _arange_arrays, meshgrid and ix_zq.
//
// Every element of a spaced sequence is computed from its own index,
// first + step * i (two roundings, no fused multiply-add), so rounding never
// accumulates, the fill loops vectorise and large sequences are filled on the
// pool in pieces.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>
#include <string_view>
#include <vector>

#include "core/numeric.hpp"
#include "core/pool.hpp"
#include "core/strided.hpp"
#include "creation/creation.hpp"

namespace trevask::creation {

namespace {

// Requests of this many elements or more are refused before anything is
// allocated (8 bytes each: beyond any machine).
constexpr std::uint64_t kTooMany = std::uint64_t(1) << 60;

// p[i] = a + b * i for lo <= i < hi. The index runs as exact doubles in two
// lanes (i < 2^53), which the compiler turns into packed arithmetic.
void fill_affine(double* p, std::size_t lo, std::size_t hi, double a, double b) {
  std::size_t i = lo;
  double i0 = static_cast<double>(lo), i1 = i0 + 1.0;
  for (; i + 2 <= hi; i += 2) {
    p[i] = a + b * i0;
    p[i + 1] = a + b * i1;
    i0 += 2.0;
    i1 += 2.0;
  }
  if (i < hi) p[i] = a + b * i0;
}

// p[i] = then(a + b * i) for i < n, on the pool above split.serial. Pieces
// start at multiples of 64 (so at even indices, as one piece's pairs do) and
// every piece runs the one compiled copy: the same bits for every thread
// count, NaN payloads included. `then` maps a piece's values in place
// (element by element, each from its own value alone).
template <class Then>
void fill_spaced(double* p, std::size_t n, double a, double b, pool::Split split, Then then) {
  pool::parallel_for(n, split, [&](std::size_t lo, std::size_t hi) {
    fill_affine(p, lo, hi, a, b);
    then(p + lo, hi - lo);
  });
}

inline void as_is(double*, std::size_t) noexcept {}

// p[0, block) repeated to fill p[0, block * times): the copied prefix
// doubles each step, so short blocks need few copies.
void replicate(double* p, std::size_t block, std::size_t times) {
  const std::size_t total = block * times;
  std::size_t done = block;
  while (done < total) {
    const std::size_t k = std::min(done, total - done);
    std::memcpy(p + done, p, k * sizeof(double));
    done += k;
  }
}

// The elements of a sample-count parameter's result: storage for count
// doubles, or MemoryError.
Buffer sample_buffer(std::uint64_t count) {
  if (count >= kTooMany) throw std::bad_alloc();
  return Buffer::uninit(static_cast<std::size_t>(count));
}

// count evenly spaced values from start, then mapped by `then` (see
// fill_spaced); the last is start + step * (count - 1), never replaced by stop.
template <class Then>
NdArray linspace_values(double start, double stop, std::uint64_t count, bool endpoint, pool::Split split,
                        Then then) {
  if (count == 0) value_error("Number of samples must be positive");
  Buffer b = sample_buffer(count);
  if (count == 1) {
    b[0] = start;
    then(b.data(), 1);
  } else {
    const double d = static_cast<double>(endpoint ? count - 1 : count);
    const double step = (stop - start) / d;
    fill_spaced(b.data(), b.size(), start, step, split, then);
  }
  return NdArray::vector(std::move(b));
}

}  // namespace

NdArray arange(double start, double stop, double step) {
  if (step == 0.0) value_error("Step cannot be zero");
  const std::uint64_t n = saturate_u64(std::ceil((stop - start) / step));
  // start + step * i is monotone in i, so the values strictly before stop
  // (a NaN never is) form a prefix of the n candidates: its length is the
  // length the element-by-element loop reaches.
  auto before = [&](std::uint64_t i) {
    const double v = start + step * static_cast<double>(i);
    return step > 0.0 ? v < stop : v > stop;
  };
  std::uint64_t lo = 0, hi = n;  // before(i) for i < lo; not before(i) for i >= hi
  while (lo < hi) {
    const std::uint64_t mid = lo + (hi - lo) / 2;
    if (before(mid))
      lo = mid + 1;
    else
      hi = mid;
  }
  if (lo >= kTooMany) throw std::bad_alloc();
  const std::size_t len = static_cast<std::size_t>(lo);
  Buffer b = Buffer::uninit(len);
  fill_spaced(b.data(), len, start, step, pool::kRangeSplit, as_is);
  return NdArray::vector(std::move(b));
}

NdArray linspace(double start, double stop, std::uint64_t num, bool endpoint) {
  return linspace_values(start, stop, num, endpoint, pool::kRangeSplit, as_is);
}

NdArray logspace(double start, double stop, std::uint64_t num, double base) {
  return linspace_values(start, stop, num, true, pool::kLibmSplit, [base](double* p, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) p[i] = std::pow(base, p[i]);
  });
}

NdArray geomspace(double start, double stop, std::uint64_t num) {
  if (num == 0) value_error("Number of samples must be positive");
  Buffer b = sample_buffer(num);
  if (num == 1) {
    b[0] = start;
  } else {
    const double la = std::log(start);
    const double step = (std::log(stop) - la) / static_cast<double>(num - 1);
    fill_spaced(b.data(), b.size(), la, step, pool::kLibmSplit, [](double* p, std::size_t n) {
      for (std::size_t i = 0; i < n; ++i) p[i] = std::exp(p[i]);
    });
  }
  return NdArray::vector(std::move(b));
}

std::vector<NdArray> arange_arrays(const Shape& shape) {
  std::vector<NdArray> out;
  out.reserve(shape.size());
  for (std::size_t k = 0; k < shape.size(); ++k) {
    if (shape[k] >= kTooMany) throw std::bad_alloc();
    Buffer b = Buffer::uninit(shape[k]);
    fill_affine(b.data(), 0, b.size(), 0.0, 1.0);
    out.push_back(NdArray::vector(std::move(b)));
  }
  return out;
}

Buffer grid_axis(const NdArray& a) {
  if (a.ndim() != 1) value_error("All inputs must be 1-D arrays");
  return strided::row_major_copy(a);
}

std::vector<NdArray> meshgrid(const std::vector<Buffer>& values, bool matrix) {
  if (values.empty()) value_error("Need at least one array");
  const std::size_t k = values.size();
  const bool swap = !matrix && k >= 2;
  Shape shape(k, 0);
  for (std::size_t i = 0; i < k; ++i) shape[i] = values[i].size();
  if (swap) std::swap(shape[0], shape[1]);
  const std::size_t total = checked_count(shape);

  std::vector<NdArray> out;
  out.reserve(k);
  for (std::size_t i = 0; i < k; ++i) {
    const std::size_t ax = swap && i < 2 ? 1 - i : i;
    NdArray r = NdArray::uninit(Shape(shape));
    if (total) {
      // the block of axes ax.. holds each value repeated `inner` times;
      // the block repeats `outer` times
      std::size_t inner = 1, outer = 1;
      for (std::size_t j = ax + 1; j < k; ++j) inner *= shape[j];
      for (std::size_t j = 0; j < ax; ++j) outer *= shape[j];
      const std::size_t len = shape[ax];
      const double* x = values[i].data();
      double* p = r.first();
      if (inner == 1) {
        std::memcpy(p, x, len * sizeof(double));
      } else if (inner < 8) {
        double* w = p;
        for (std::size_t j = 0; j < len; ++j)
          for (std::size_t t = 0; t < inner; ++t) *w++ = x[j];
      } else {
        for (std::size_t j = 0; j < len; ++j) std::fill(p + j * inner, p + (j + 1) * inner, x[j]);
      }
      replicate(p, len * inner, outer);
    }
    out.push_back(std::move(r));
  }
  return out;
}

std::vector<NdArray> open_mesh(std::vector<Buffer> data) {
  const std::size_t k = data.size();
  std::vector<NdArray> out;
  out.reserve(k);
  for (std::size_t i = 0; i < k; ++i) {
    Shape shape(k, 1);
    shape[i] = data[i].size();
    out.push_back(NdArray::from_shape_vec(std::move(shape), std::move(data[i])));
  }
  return out;
}

}  // namespace trevask::creation
