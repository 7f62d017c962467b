// Bodies of the statistics: median and percentile (order_statistics.cpp),
// average (average.cpp), covariance and correlation (covariance.cpp),
// differences, gradient and trapezoidal integration (differences.cpp),
// histograms (histograms.cpp).
// Plain C++ over NdArray; the entry points are in py/statistics.cpp.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "core/interrupt.hpp"
#include "core/ndarray.hpp"

namespace trevask::statistics {

// ---------------------------------------------------------------------------
// Order statistics (order_statistics.cpp)

// The median of every element (no axis), or of each lane along `axis` of a
// 2-D array; the passes over the data report to `interrupt`.
NdArray median(const NdArray& x, std::optional<std::int64_t> axis, Interrupt& interrupt);
// The q-th percentile (0 <= q <= 100, else ValueError), as median; with an
// axis and `keepdims` the axis stays with length 1.
NdArray percentile(const NdArray& x, double q, std::optional<std::int64_t> axis, bool keepdims, Interrupt& interrupt);

// ---------------------------------------------------------------------------
// Averages (average.cpp)

// The mean of every element (no axis) or along `axis`, weighted when
// `weights` is given; with `returned`, each mean is paired with its sum of
// weights (the count without weights).
NdArray average(const NdArray& a, std::optional<std::int64_t> axis, const NdArray* weights, bool returned);

// ---------------------------------------------------------------------------
// Covariance and correlation (covariance.cpp)

// The covariance matrix of the variables in the rows (rowvar) or columns;
// the products report to `interrupt`.
NdArray cov(const NdArray& a, bool rowvar, Interrupt& interrupt);
// The correlation matrix of the variables in the rows.
NdArray corrcoef(const NdArray& a, Interrupt& interrupt);

// ---------------------------------------------------------------------------
// Differences, gradient, integration (differences.cpp)

// The n-th difference along `axis` (a row-major copy for n < 1); the rounds
// report their work to `interrupt`.
NdArray diff(const NdArray& a, std::int64_t n, std::int64_t axis, Interrupt& interrupt);
// Central differences of the flattened data, one-sided at the ends.
NdArray gradient(const NdArray& f);
// The trapezoid rule over the flattened data with spacing dx.
double trapz(const NdArray& y, double dx);

// ---------------------------------------------------------------------------
// Histograms (histograms.cpp)

// histogram's explicit range, read from the caller's argument when the body
// asks for it (after the bin-count and empty checks and the data's copy).
struct HistRange {
  double lo, hi;
};
using HistRangeSource = std::function<HistRange()>;

// Counts and edges of `bins` equal bins over the data's range, or over the
// range `range` gives (null: none given).
struct Histogram {
  NdArray counts, edges;
};
Histogram histogram(const NdArray& x, std::uint64_t bins, const HistRangeSource* range);

// A bins x bins grid of counts of the pairs (x[i], y[i]) and the edges of
// either axis.
struct Histogram2d {
  NdArray grid;
  std::vector<double> x_edges, y_edges;
};
Histogram2d histogram2d(const NdArray& x, const NdArray& y, std::uint64_t bins);

}  // namespace trevask::statistics
