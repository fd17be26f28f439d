/*
 * Checks the subset draws and measurements of a capacity progression against numpy. numpy_subsets
 * runs Python for the expected row numbers; one test compares them with draw_subset, another
 * rebuilds the subsets from them and measures each with multiclasscapreq_np_fast to predict the
 * first five entries of multi_gen_prog_np. Both sides depend on one order of random calls: seed 0,
 * a permutation, the first draw, then a reseed before each larger draw. The remaining tests cover
 * a table with a rare class and a subset that misses a class.
 */
#include "backend/capacity/progression.hpp"

#include <gtest/gtest.h>

#include <map>

#include "backend/capacity/engine.hpp"
#include "core/json.hpp"
#include "core/rng.hpp"
#include "support/python_oracle.hpp"
#include "table_helpers.hpp"

namespace quvenor::capacity {
namespace {

using core::Value;

// n rows: one attribute from a small range, labels with the given class sizes (in row order
// classes interleave).
Table classes_table(const std::vector<int>& sizes) {
    Table t;
    t.cols = 2;
    std::vector<int> left = sizes;
    for (bool more = true; more;) {
        more = false;
        for (std::size_t c = 0; c < left.size(); ++c) {
            if (left[c] == 0) continue;
            --left[c];
            more = true;
            // t.rows is still the index of the row being built, so the attribute runs 0, 7, 14,
            // 21, then 28 % 23 = 5. With sizes {2, 1} the labels come out as 0, 1, 0.
            t.data.push_back(static_cast<double>((t.rows * 7) % 23));
            t.data.push_back(static_cast<double>(c));
            ++t.rows;
        }
    }
    return t;
}

// std::get throws std::bad_variant_access if the entry holds the double placeholder, so a test
// that expects a measurement fails here.
const CapacityResult& result(const ProgressionEntry& e) { return std::get<CapacityResult>(e); }

// numpy's subsets of a progression over n rows: seed 0, the unused permutation, the 1-tenth
// draws, then each larger share from a fresh seed 0 (the engine reseeds between them).
Value numpy_subsets(std::size_t n) {
    return core::json::parse(quvenor::testing::python(R"(
import sys, json
import numpy as np
n = int(sys.stdin.read())
np.random.seed(0)
np.random.permutation(n)
out = []
for i in (1, 2, 4, 5, 8):
    if i > 1:
        np.random.seed(0)
    desired = int((i / 10.0) * n)
    total = np.random.randint(0, n, desired)
    while True:
        distinct = list(set(total.tolist()))
        num_diff = desired - len(distinct)
        if num_diff <= 1:
            break
        total = np.concatenate([distinct, np.random.randint(0, n, num_diff)])
    out.append(sorted(int(x) for x in distinct))
print(json.dumps(out))
)", std::to_string(n)));
}

TEST(CapacityProgression, SubsetsAreNumpysRowsWithTheShortfallRule) {
    const std::size_t n = 1000;
    const Value expected = numpy_subsets(n);
    core::rng::RandomState rng(0);
    // The returned permutation is dropped, but the call advances the generator and the first draw
    // starts from the state it leaves. Later shares are reseeded and do not see it.
    rng.permutation(n);
    const int tenths[] = {1, 2, 4, 5, 8};
    for (std::size_t i = 0; i < 5; ++i) {
        if (i > 0) rng.seed(0);
        const auto rows = draw_subset(n, tenths[i], rng);
        std::vector<std::size_t> want;
        for (const Value& x : expected[i].as_list()) want.push_back(static_cast<std::size_t>(x.as_int()));
        EXPECT_EQ(rows, want) << tenths[i] << " tenths";
        const auto desired = static_cast<std::size_t>(tenths[i]) * n / 10;
        // Redrawing stops once at most one row is missing, so the share of 100 rows may hold 99 or
        // 100 distinct ones.
        EXPECT_TRUE(rows.size() == desired || rows.size() + 1 == desired) << rows.size();
    }
}

TEST(CapacityProgression, MeasuresNumpysSubsetsThenTheWholeTable) {
    Table t = classes_table({450, 550});
    const Table original = t;
    const Value subsets = numpy_subsets(t.rows);
    const auto results = multi_gen_prog_np(t, 2);
    ASSERT_EQ(results.size(), 6u);
    for (std::size_t i = 0; i < 5; ++i) {
        std::vector<std::size_t> rows;
        for (const Value& x : subsets[i].as_list()) rows.push_back(static_cast<std::size_t>(x.as_int()));
        Table subset;
        subset.cols = t.cols;
        for (std::size_t r : rows) {
            subset.data.insert(subset.data.end(), t.data.begin() + static_cast<std::ptrdiff_t>(r * t.cols),
                               t.data.begin() + static_cast<std::ptrdiff_t>((r + 1) * t.cols));
            ++subset.rows;
        }
        EXPECT_EQ(result(results[i]), multiclasscapreq_np_fast(subset, 2)) << "entry " << i;
    }
    // Measured from the copy taken before the progression ran, so the expected value cannot depend
    // on anything that call did to t.
    Table copy = original;
    const auto whole = multiclasscapreq_np_fast(copy, 2, {.RWDT = true, .post_training_NN = true, .measure_RF = true});
    EXPECT_EQ(result(results[5]), whole);
    EXPECT_TRUE(result(results[5]).sk_run_dict.has_value());
    EXPECT_EQ(t.data, original.data);
}

TEST(CapacityProgression, RarestClassBelowAHundredRowsGivesPlaceholders) {
    // The limit lies between the two tables: a rarest class of 99 rows gives five 0.0 entries
    // beside a measured whole table of 99 + 150 = 249 rows, while 100 rows give six measurements.
    Table small = classes_table({99, 150});
    const auto few = multi_gen_prog_np(small, 2);
    ASSERT_EQ(few.size(), 6u);
    for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(std::get<double>(few[i]), 0.0);
    EXPECT_EQ(result(few[5]).numpoints, 249);

    Table enough = classes_table({100, 150});
    const auto all = multi_gen_prog_np(enough, 2);
    for (const auto& e : all) EXPECT_TRUE(std::holds_alternative<CapacityResult>(e));
}

TEST(CapacityProgression, SubsetMissingAClassIsMeasuredWithItsOwnClasses) {
    // Fifty rows of classes 0 and 1 in turn but one of class 2: the first subset, five rows, is
    // measured with the classes among its rows alone, counted in the order of their labels.
    Table t;
    t.cols = 2;
    for (int i = 0; i < 50; ++i, ++t.rows) t.data.insert(t.data.end(), {static_cast<double>(i % 7), i == 17 ? 2.0 : i % 2});
    core::rng::RandomState rng(0);
    // A copy in the same state, so the rows drawn from it are the ones measure_subsets will draw
    // from rng below.
    core::rng::RandomState drawn = rng;
    std::map<double, std::int64_t> counts;
    for (std::size_t row : draw_subset(t.rows, 1, drawn)) ++counts[t.data[row * t.cols + 1]];
    // Guards the premise: if the draw held all three classes, the checks below would say nothing
    // about a missing one.
    ASSERT_LT(counts.size(), 3u);
    std::vector<std::int64_t> each;
    for (const auto& [label, count] : counts) each.push_back(count);
    const auto first = result(measure_subsets(t, rng)[0]);
    EXPECT_EQ(first.numclasses, static_cast<std::int64_t>(counts.size()));
    EXPECT_EQ(first.num_of_each_class, each);
}

}  // namespace
}  // namespace quvenor::capacity
