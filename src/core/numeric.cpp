/*
 * Adds floating-point values in a fixed order, since rounding makes the result depend on how the
 * additions are grouped. Whole runs and rows go through reduce, which cuts them into buffers and
 * passes each to the recursive pairwise. Columns of a wider matrix instead gather in one running
 * total each. Regrouping an addition here can change the last bits of a result.
 */
#include "core/numeric.hpp"

#include <algorithm>

namespace quvenor::core::numeric {

namespace {

// Up to this many values are added with eight interleaved accumulators; longer runs split in two.
constexpr std::size_t kPairwiseBlock = 128;
// numpy's reduction hands its inner loop at most this many values at a time.
constexpr std::size_t kReduceBuffer = 8192;

template <typename Acc, typename T>
Acc pairwise(const T* a, std::size_t n, std::size_t stride) {
    if (n < 8) {
        Acc res = 0;
        for (std::size_t i = 0; i < n; ++i) {
            res += static_cast<Acc>(a[i * stride]);
        }
        return res;
    }
    if (n <= kPairwiseBlock) {
        Acc r[8];
        for (std::size_t k = 0; k < 8; ++k) {
            r[k] = static_cast<Acc>(a[k * stride]);
        }
        std::size_t i = 8;
        // For n = 20 this loop takes values 8 to 15; values 16 to 19 are added singly after the
        // accumulators are joined.
        for (; i < n - n % 8; i += 8) {
            for (std::size_t k = 0; k < 8; ++k) {
                r[k] += static_cast<Acc>(a[(i + k) * stride]);
            }
        }
        Acc res = ((r[0] + r[1]) + (r[2] + r[3])) + ((r[4] + r[5]) + (r[6] + r[7]));
        for (; i < n; ++i) {
            res += static_cast<Acc>(a[i * stride]);
        }
        return res;
    }
    std::size_t n2 = n / 2;
    // Keeps the left part a multiple of 8, so it ends without leftover values: 300 splits into 144
    // and 156.
    n2 -= n2 % 8;
    return pairwise<Acc>(a, n2, stride) + pairwise<Acc>(a + n2 * stride, n - n2, stride);
}

template <typename Acc, typename T>
Acc reduce(const T* a, std::size_t n, std::size_t stride) {
    Acc total = 0;
    // 10000 values make blocks of 8192 and 1808; no values give 0.
    for (std::size_t start = 0; start < n; start += kReduceBuffer) {
        total += pairwise<Acc>(a + start * stride, std::min(kReduceBuffer, n - start), stride);
    }
    return total;
}

template <typename Acc>
std::vector<Acc> reduce_rows(const double* data, std::size_t rows, std::size_t cols) {
    std::vector<Acc> out(rows);
    for (std::size_t r = 0; r < rows; ++r) {
        out[r] = reduce<Acc>(data + r * cols, cols, 1);
    }
    return out;
}

}  // namespace

double pairwise_sum(const double* data, std::size_t n, std::size_t stride) {
    return reduce<double>(data, n, stride);
}

float pairwise_sum(const float* data, std::size_t n, std::size_t stride) {
    return reduce<float>(data, n, stride);
}

namespace {

template <typename T>
std::vector<T> sums_of_columns(const T* data, std::size_t rows, std::size_t cols) {
    // Pairwise grouping can round differently from the running totals below, so this case cannot
    // be folded into them.
    if (cols == 1) {
        return {reduce<T>(data, rows, 1)};
    }
    // With no rows these zeros are the result.
    std::vector<T> out(cols, T(0));
    for (std::size_t r = 0; r < rows; ++r) {
        const T* row = data + r * cols;
        for (std::size_t c = 0; c < cols; ++c) {
            out[c] += row[c];
        }
    }
    return out;
}

}  // namespace

std::vector<double> column_sums(const double* data, std::size_t rows, std::size_t cols) {
    return sums_of_columns(data, rows, cols);
}

std::vector<float> column_sums(const float* data, std::size_t rows, std::size_t cols) {
    return sums_of_columns(data, rows, cols);
}

std::vector<double> row_sums(const double* data, std::size_t rows, std::size_t cols) {
    return reduce_rows<double>(data, rows, cols);
}

}  // namespace quvenor::core::numeric
