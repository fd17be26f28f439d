#include "backend/capacity/learners/batch_product.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <type_traits>

namespace quvenor::capacity::learners {
namespace {

using RowMajor = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
using ColMajor = Eigen::MatrixXd;

// Values over twenty orders of magnitude and both signs: a sum taken in another order, or in
// two accumulators, almost never rounds to the same double.
template <typename M>
M spread(Eigen::Index rows, Eigen::Index cols, std::mt19937_64& g) {
    M m(rows, cols);
    std::uniform_real_distribution<double> mantissa(-1.0, 1.0);
    std::uniform_int_distribution<int> exponent(-10, 10);
    for (Eigen::Index r = 0; r < rows; ++r) {
        for (Eigen::Index c = 0; c < cols; ++c) m(r, c) = std::ldexp(mantissa(g), exponent(g));
    }
    return m;
}

template <typename A, typename B>
bool same_bits(const A& a, const B& b) {
    if (a.rows() != b.rows() || a.cols() != b.cols()) return false;
    for (Eigen::Index r = 0; r < a.rows(); ++r) {
        for (Eigen::Index c = 0; c < a.cols(); ++c) {
            const double x = a(r, c), y = b(r, c);
            if (std::memcmp(&x, &y, sizeof x) != 0) return false;
        }
    }
    return true;
}

// Every operand form of the perceptron's training against Eigen's own evaluation, on shapes of
// every remainder modulo 4 and 8 in each dimension, including the ones Eigen leaves to its
// other roads (one row or column, tiny products) and ones it blocks over rows or columns.
TEST(CapacityBatchProduct, EqualsEigenBitForBit) {
    std::mt19937_64 g(7);
    const Eigen::Index sizes[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 14, 17, 18, 19, 22, 23, 31, 32, 33};
    const Eigen::Index larger[][3] = {{32, 50, 49}, {32, 66, 64}, {50, 130, 32}, {600, 22, 20}, {32, 21, 250},
                                      {34, 18, 256}, {18, 600, 31}};
    const auto check = [&](Eigen::Index m, Eigen::Index k, Eigen::Index n) {
        SCOPED_TRACE(testing::Message() << m << " x " << k << " times " << k << " x " << n);
        const RowMajor a = spread<RowMajor>(m, k, g), b = spread<RowMajor>(k, n, g);
        const RowMajor at = a.transpose(), bt = b.transpose();
        // Each form into Eigen's own result type and into a row-major matrix.
        const auto both = [](const auto& lhs, const auto& rhs) {
            const auto expected = (lhs * rhs).eval();
            std::remove_const_t<decltype((lhs * rhs).eval())> own;
            RowMajor row_major;
            batch_product(lhs, rhs, own);
            batch_product(lhs, rhs, row_major);
            EXPECT_TRUE(same_bits(own, expected));
            EXPECT_TRUE(same_bits(row_major, expected));
        };
        both(a, b);
        both(at.transpose(), b);
        both(a, bt.transpose());
        const ColMajor ac = a, bc = b;
        both(ac, bc);
    };
    for (auto m : sizes) {
        for (auto k : sizes) {
            for (auto n : sizes) check(m, k, n);
        }
    }
    for (const auto& s : larger) check(s[0], s[1], s[2]);
}

}  // namespace
}  // namespace quvenor::capacity::learners
