// Sums that add up in numpy's order, so results are bit-identical to numpy's `np.sum`.
#pragma once

#include <cstddef>
#include <vector>

namespace quvenor::core::numeric {

// np.sum of n float64 values `stride` elements apart (a 1-D array or a column view): pairwise
// summation within blocks of 8192 values, the block sums added left to right.
double pairwise_sum(const double* data, std::size_t n, std::size_t stride = 1);
// The same for float32 values, added in float32 as numpy adds them.
float pairwise_sum(const float* data, std::size_t n, std::size_t stride = 1);

// np.sum(a, axis=0) of a C-contiguous rows x cols matrix: each column summed row by row
// (a single column is a plain 1-D sum, as numpy folds the empty axis away).
std::vector<double> column_sums(const double* data, std::size_t rows, std::size_t cols);
std::vector<float> column_sums(const float* data, std::size_t rows, std::size_t cols);

// np.sum(a, axis=1) of a C-contiguous rows x cols matrix: pairwise_sum of every row.
std::vector<double> row_sums(const double* data, std::size_t rows, std::size_t cols);

}  // namespace quvenor::core::numeric
