/*
 * Checks a sort that turns energies and labels into packed rows of key and label, highest energy
 * first. One test compares it with std::sort and counts the rows, so that none is lost or given
 * another label; another takes the one-thread result as the standard for other thread counts. The
 * last covers the key encoding the others rely on: energy_of undoes descending_key, and a larger
 * energy gets a smaller key.
 */
#include "backend/capacity/energy_sort.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

#include "core/rng.hpp"

namespace quvenor::capacity {
namespace {

// Energies of several shapes: many ties, both zeros, negatives, outliers far apart, subnormals.
std::vector<std::vector<double>> energy_sets() {
    core::rng::RandomState rng(3);
    std::vector<std::vector<double>> sets(4);
    for (int i = 0; i < 100000; ++i) {
        const double u = rng.random_sample();
        sets[0].push_back(u * 20.0);
        // floor(u * 37) runs from 0 to 36, so 100000 rows share at most 37 energies, -18 to 18.
        sets[1].push_back(std::floor(u * 37.0) - 18.0);
        sets[2].push_back(i % 1000 == 0 ? 1e300 * u : (i % 7 == 0 ? -0.0 : u - 0.5));
        sets[3].push_back(i % 3 == 0 ? std::numeric_limits<double>::denorm_min() * i : -u * 1e-300);
    }
    sets.push_back({});
    sets.push_back({2.0, -1.0, 2.0});
    return sets;
}

TEST(CapacityEnergySort, DescendingWithEveryRowKept) {
    for (const auto& energies : energy_sets()) {
        std::vector<std::int32_t> labels;
        for (std::size_t i = 0; i < energies.size(); ++i) labels.push_back(static_cast<std::int32_t>(i % 5));
        const auto rows = sort_by_descending_energy(energies, labels);
        ASSERT_EQ(rows.size(), energies.size());
        std::vector<double> expected = energies;
        std::sort(expected.begin(), expected.end(), std::greater<>());
        // Counting (energy, label) pairs catches a label that moved to another energy, which the
        // sorted energies alone would not show. The map takes -0.0 and 0.0 as one key, since
        // neither is less than the other.
        std::map<std::pair<double, std::int32_t>, int> seen, kept;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            ASSERT_EQ(energy_of(rows[i].key), expected[i]) << i;  // -0.0 and 0.0 compare equal
            ++kept[{energy_of(rows[i].key), rows[i].label}];
            ++seen[{energies[i], labels[i]}];
        }
        EXPECT_EQ(kept, seen);
    }
}

// Large enough to be sorted on several threads, in blocks that do not divide the rows evenly.
TEST(CapacityEnergySort, SameRowsInTheSameOrderOnAnyNumberOfThreads) {
    core::rng::RandomState rng(5);
    // 300001 leaves a remainder of 1 when divided by 3 and by 8, two of the thread counts below.
    constexpr std::size_t N = 300001;
    std::vector<std::vector<double>> sets(5);
    std::vector<std::int32_t> labels;
    for (std::size_t i = 0; i < N; ++i) {
        const double u = rng.random_sample();
        sets[0].push_back(u);                                       // most keys in a few top buckets
        sets[1].push_back(std::floor(u * 37.0) - 18.0);             // long runs of ties
        sets[2].push_back(i % 5 == 0 ? -0.0 : (i % 5 == 1 ? 0.0 : u * 1e-3));  // both zeros
        sets[3].push_back(i % 1000 == 0 ? 1e300 * u : u - 0.5);     // outliers: crowded buckets
        sets[4].push_back(2.5);                                     // a single key
        labels.push_back(static_cast<std::int32_t>(rng.random_interval(6)));
    }
    for (std::size_t s = 0; s < sets.size(); ++s) {
        const auto one = sort_by_descending_energy(sets[s], labels, 1);
        for (unsigned threads : {0u, 3u, 8u}) {
            const auto many = sort_by_descending_energy(sets[s], labels, threads);
            ASSERT_EQ(many.size(), one.size());
            for (std::size_t i = 0; i < one.size(); ++i) {
                // Copies: a reference to a member of the packed row would be misaligned.
                ASSERT_EQ(std::uint64_t{many[i].key}, std::uint64_t{one[i].key}) << "set " << s << ", " << threads << " threads, row " << i;
                // Tied rows have equal keys, so only the label can show that ties also keep their
                // one-thread order.
                ASSERT_EQ(std::int32_t{many[i].label}, std::int32_t{one[i].label}) << "set " << s << ", " << threads << " threads, row " << i;
            }
        }
        // Ascending keys mean descending energies; equal neighbours are allowed because of the
        // ties.
        for (std::size_t i = 1; i < one.size(); ++i) ASSERT_LE(std::uint64_t{one[i - 1].key}, std::uint64_t{one[i].key}) << "set " << s;
    }
}

TEST(CapacityEnergySort, KeysRoundTripAndOrder) {
    const double values[] = {-std::numeric_limits<double>::infinity(), -1e300, -1.0, -0.0, 0.0,
                             std::numeric_limits<double>::denorm_min(), 1.0, 1e300};
    for (std::size_t i = 0; i < std::size(values); ++i) {
        // Compared as bits, because -0.0 == 0.0 would hide a lost sign.
        EXPECT_EQ(std::bit_cast<std::uint64_t>(energy_of(descending_key(values[i]))),
                  std::bit_cast<std::uint64_t>(values[i]));
        if (i > 0) {
            // The two zeros are equal as doubles but must still get distinct keys, with the
            // greater one for -0.0.
            EXPECT_GT(descending_key(values[i - 1]), descending_key(values[i]));
        }
    }
}

}  // namespace
}  // namespace quvenor::capacity
