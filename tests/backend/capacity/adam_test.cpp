#include "backend/capacity/learners/adam.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace quvenor::capacity::learners {
namespace {

using Doubles = std::vector<double>;

double from_bits(std::uint64_t b) { return std::bit_cast<double>(b); }

// Operands from every range the exact lanes tell apart: subnormal numbers (small and large
// significands, both signs), zeros, the normal numbers around the smallest, ordinary and huge
// ones, infinities and a NaN.
Doubles operands(std::mt19937_64& g) {
    Doubles out = {0.0, -0.0, from_bits(1), -from_bits(1), from_bits(0x000fffffffffffff), 0x1p-1022, -0x1p-1022,
                   0x1p-1021, 0x1.8p-1000, 0x1p-600, 1e-10, 0.5, 1.0, -3.0, 1e300,
                   std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                   std::numeric_limits<double>::quiet_NaN()};
    std::uniform_int_distribution<std::uint64_t> significand(1, 0x000fffffffffffff), small(1, 5000);
    std::uniform_int_distribution<int> low_exponent(1, 120);
    for (int i = 0; i < 300; ++i) {
        const std::uint64_t sign = (g() & 1) << 63;
        out.push_back(from_bits(sign | significand(g)));
        out.push_back(from_bits(sign | small(g)));
        out.push_back(from_bits(sign | (static_cast<std::uint64_t>(low_exponent(g)) << 52) | significand(g)));
    }
    return out;
}

template <typename Op>
void expect_same_bits(const Doubles& a, const Doubles& b, const Doubles& exact, Op processor) {
    for (std::size_t i = 0; i < a.size(); ++i) {
        const volatile double x = a[i], y = b[i];
        const double expected = processor(x, y);
        ASSERT_EQ(std::bit_cast<std::uint64_t>(exact[i]), std::bit_cast<std::uint64_t>(expected))
            << std::hexfloat << "operands " << a[i] << ", " << b[i] << ": " << exact[i] << " for " << expected;
    }
}

// Products, quotients and square roots on the exact lanes against the processor's own, bit for
// bit: every operand range with the factors Adam uses, factors that make exact ties (0.5, 0.75,
// division by 2) and factors that put the exact result a hair from halfway between two
// subnormals, on either side.
TEST(CapacityAdam, ExactLanesRoundAsTheProcessor) {
    if (!exact_lanes_available()) GTEST_SKIP() << "no AVX-512 here";
    std::mt19937_64 g(11);
    const Doubles xs = operands(g);
    Doubles factors = {0.0, 1e-4, ADAM_BETA_1, 1.0 - ADAM_BETA_1, ADAM_BETA_2, 1.0 - ADAM_BETA_2, 3.2e-4, 1e-3,
                       0.5, 0.75, 0.25, 1.0, 2.0, 3.0, 0x1p-60, 0x1p60};
    Doubles divisors = {32.0, 7.0, 3.0, 2.0, 1.0, 1e-8, 1e-8 + 2.7e-20, 0.3, 1000.0, 0x1p-60, 0x1p60};
    std::uniform_int_distribution<std::uint64_t> whole(1, std::uint64_t{1} << 40);
    for (int i = 0; i < 200; ++i) {
        const auto n = static_cast<double>(whole(g)), k = std::floor(static_cast<double>(whole(g)) / 3.0);
        factors.push_back((k + 0.5) / n);  // n 2^-1074 times this is within rounding of k + 1/2 grid steps
        divisors.push_back(n / (k + 0.5));
        factors.push_back(std::uniform_real_distribution<double>(1e-5, 2.0)(g));
        divisors.push_back(std::uniform_real_distribution<double>(1e-8, 64.0)(g));
    }
    // Every factor with every operand, and the near-halfway factors with the subnormal n 2^-1074
    // they were made for.
    Doubles a, b;
    for (double c : factors) {
        for (double x : xs) {
            a.push_back(c);
            b.push_back(x);
        }
    }
    Doubles exact(a.size());
    exact_lanes_multiply(a.data(), b.data(), exact.data(), a.size());
    expect_same_bits(a, b, exact, [](double c, double x) { return c * x; });

    a.clear();
    b.clear();
    for (double d : divisors) {
        for (double x : xs) {
            a.push_back(x);
            b.push_back(d);
        }
    }
    exact.resize(a.size());
    exact_lanes_divide(a.data(), b.data(), exact.data(), a.size());
    expect_same_bits(a, b, exact, [](double x, double d) { return x / d; });

    exact.resize(xs.size());
    exact_lanes_sqrt(xs.data(), exact.data(), xs.size());
    expect_same_bits(xs, xs, exact, [](double x, double) { return std::sqrt(x); });
}

// The near-halfway cases on their own subnormals: n 2^-1074 times (k + 1/2) / n and divided by
// n / (k + 1/2), for many n and k.
TEST(CapacityAdam, ExactLanesRoundNearHalfwayAsTheProcessor) {
    if (!exact_lanes_available()) GTEST_SKIP() << "no AVX-512 here";
    std::mt19937_64 g(12);
    std::uniform_int_distribution<std::uint64_t> significand(1, 0x000fffffffffffff);
    Doubles x, factor, divisor;
    for (int i = 0; i < 20000; ++i) {
        const std::uint64_t n = significand(g);
        const double k = std::floor(static_cast<double>(n) * std::uniform_real_distribution<double>(0.0, 1.0)(g));
        x.push_back(from_bits(((g() & 1) << 63) | n));
        factor.push_back((k + 0.5) / static_cast<double>(n));
        divisor.push_back(static_cast<double>(n) / (k + 0.5));
    }
    Doubles exact(x.size());
    exact_lanes_multiply(factor.data(), x.data(), exact.data(), x.size());
    expect_same_bits(factor, x, exact, [](double c, double v) { return c * v; });
    exact_lanes_divide(x.data(), divisor.data(), exact.data(), x.size());
    expect_same_bits(x, divisor, exact, [](double v, double d) { return v / d; });
}

// A step with the elements that may meet subnormal numbers taken apart gives every element the
// doubles of the step in place, over many steps of arrays mixing subnormal, tiny, zero and
// ordinary values, penalised or not, on whole and short batches.
TEST(CapacityAdam, TakingElementsApartChangesNothing) {
    std::mt19937_64 g(5);
    const auto value = [&g](int kind) {
        std::uniform_int_distribution<std::uint64_t> significand(1, 0x000fffffffffffff);
        const double sign = (g() & 1) != 0 ? -1.0 : 1.0;
        switch (kind % 4) {
            case 0: return sign * from_bits(significand(g));
            case 1: return sign * std::ldexp(std::uniform_real_distribution<double>(0.5, 1.0)(g), -1000 - static_cast<int>(g() % 40));
            case 2: return 0.0;
            default: return sign * std::uniform_real_distribution<double>(1e-6, 1.0)(g);
        }
    };
    const std::size_t n = 203;
    for (const bool penalised : {true, false}) {
        for (const double rows : {32.0, 7.0}) {
            Doubles w(n), m(n), v(n);
            for (std::size_t i = 0; i < n; ++i) {
                w[i] = value(static_cast<int>(g() % 4));
                m[i] = value(static_cast<int>(g() % 4));
                v[i] = std::abs(value(static_cast<int>(g() % 4)));
            }
            Doubles w2 = w, m2 = m, v2 = v;
            AdamScratch apart, in_place;
            for (int t = 1; t <= 50; ++t) {
                Doubles s(n);
                for (auto& x : s) x = value(static_cast<int>(g() % 4));
                Doubles s2 = s;
                const AdamStep step{1e-4, rows, 1e-3 * std::sqrt(1.0 - std::pow(ADAM_BETA_2, t)) / (1.0 - std::pow(ADAM_BETA_1, t))};
                adam_step(w.data(), s.data(), m.data(), v.data(), n, penalised, step, apart, true);
                adam_step(w2.data(), s2.data(), m2.data(), v2.data(), n, penalised, step, in_place, false);
                for (std::size_t i = 0; i < n; ++i) {
                    ASSERT_EQ(std::bit_cast<std::uint64_t>(w[i]), std::bit_cast<std::uint64_t>(w2[i])) << "step " << t << ", w " << i;
                    ASSERT_EQ(std::bit_cast<std::uint64_t>(m[i]), std::bit_cast<std::uint64_t>(m2[i])) << "step " << t << ", m " << i;
                    ASSERT_EQ(std::bit_cast<std::uint64_t>(v[i]), std::bit_cast<std::uint64_t>(v2[i])) << "step " << t << ", v " << i;
                }
            }
        }
    }
}

}  // namespace
}  // namespace quvenor::capacity::learners
