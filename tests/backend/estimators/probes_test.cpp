// The timing probes on this (optimised) build: each measures a positive time, leaves what the
// caller owns as specified, and the unit terms still probe the output unit when no hidden unit
// is allowed.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "backend/estimators/probes.hpp"
#include "backend/estimators/unit_terms.hpp"
#include "backend/model/oktmodel.hpp"
#include "core/rng.hpp"

namespace quvenor::estimators {
namespace {

autosizing::Table table(std::size_t rows, std::size_t cols) {
    autosizing::Table t{rows, cols, {}};
    for (std::size_t r = 0; r < rows; ++r)
        for (std::size_t c = 0; c < cols; ++c) t.data.push_back(c + 1 == cols ? double(r % 2) : double(r * cols + c));
    return t;
}

TEST(TimingProbes, EachMeasuresMoreThanZero) {
    EXPECT_GT(forward_pass_time(3, 2), 0.0);
    EXPECT_GT(forward_pass_time(0, 3), 0.0);
    EXPECT_GT(update_time(3), 0.0);
    EXPECT_GT(update_time(0), 0.0);
    autosizing::Table t = table(50, 4);
    EXPECT_GT(shuffle_time(t), 0.0);
}

TEST(TimingProbes, ShuffleLeavesTheCallersRowsShuffled) {
    autosizing::Table t = table(40, 3);
    const autosizing::Table before = t;
    core::rng::seed(0);
    shuffle_time(t);
    EXPECT_NE(t.data, before.data);
    std::vector<double> a(t.data.begin(), t.data.end()), b(before.data.begin(), before.data.end());
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    EXPECT_EQ(a, b);
    // Ten shuffles of the shared generator, as the probe draws them.
    autosizing::Table expected = before;
    core::rng::seed(0);
    for (int i = 0; i < SHUFFLE_REPETITIONS; ++i) autosizing::shuffle_rows(expected);
    EXPECT_EQ(t.data, expected.data);
}

TEST(TimingProbes, ProbesDrawTheirInputFromTheSharedGenerator) {
    core::rng::seed(0);
    update_time(5);
    const double after_probe = core::rng::global().random_sample();
    core::rng::seed(0);
    core::rng::global().random_sample(5);
    EXPECT_EQ(core::rng::global().random_sample(), after_probe);
}

TEST(UnitTerms, NoHiddenUnitStillProbesTheOutputUnit) {
    model::OKTModel okt("unused.okt");
    autosizing::Preprocessed prepared{table(30, 4), table(10, 4), okt, 0.0, 0, false};
    const UnitTerms terms = unit_terms(prepared, 2, false);
    EXPECT_EQ(terms.m, 0);
    EXPECT_GT(terms.shuffle, 0.0);
    // Only the output unit remains: n ln n x 1.1 x (f + u) + 1.1 x (n + n_val) x f + s > s.
    EXPECT_GT(terms.time_estim, terms.shuffle);
}

TEST(UnitTerms, CapFollowsRowsAndClasses) {
    model::OKTModel okt("unused.okt");
    autosizing::Preprocessed prepared{table(1000, 3), table(10, 3), okt, 0.0, 50, false};
    EXPECT_EQ(unit_terms(prepared, 2, false).m, 9);
}

}  // namespace
}  // namespace quvenor::estimators
