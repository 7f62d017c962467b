// Bodies of the creation functions (entry points in py/creation.cpp). Arrays
// of a shape filled with one value are NdArray::zeros / NdArray::filled
// (core/ndarray.hpp); arrays from Python data are made by the conversion of
// py/ (ndarray_from_python).
#pragma once

#include <cstdint>
#include <vector>

#include "core/ndarray.hpp"

namespace trevask::creation {

// n x m, ones on diagonal k (above the main one for k > 0, below for k < 0).
NdArray eye(std::uint64_t n, std::uint64_t m, std::int32_t k);

// Ranges (ranges.cpp). Element i of a spaced sequence is first + step * i.

// The values start + step * i strictly before stop. "Step cannot be zero".
NdArray arange(double start, double stop, double step);
// num values from start to stop (stop included when endpoint).
// "Number of samples must be positive" for num 0.
NdArray linspace(double start, double stop, std::uint64_t num, bool endpoint);
// base ** linspace(start, stop, num).
NdArray logspace(double start, double stop, std::uint64_t num, double base);
// exp of num values evenly spaced from log(start) to log(stop).
NdArray geomspace(double start, double stop, std::uint64_t num);

// Grids (ranges.cpp).

// One 0, 1, ... array per axis of the shape (_arange_arrays).
std::vector<NdArray> arange_arrays(const Shape& shape);
// A meshgrid input: its elements in order, else "All inputs must be 1-D arrays".
Buffer grid_axis(const NdArray& a);
// The coordinate arrays of the axes (from grid_axis): one per axis, each of
// the grid's shape; the first two axes swapped unless `matrix` ("ij").
// "Need at least one array" when there are none.
std::vector<NdArray> meshgrid(const std::vector<Buffer>& axes, bool matrix);
// The open mesh of ix_zq: item i becomes an array of k axes, all of length 1
// but axis i.
std::vector<NdArray> open_mesh(std::vector<Buffer> items);

}  // namespace trevask::creation
