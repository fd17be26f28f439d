/*
 * Tests how class labels are deduplicated, checked for contiguity and renumbered, and how a
 * table's rows are then divided class by class into a training and a validation part. The label
 * tests compare against small hand-written results. The split tests take their expected rows from
 * a NumPy script run on the same cases, or compare the state of the shared global generator after
 * two routines. Because that generator is shared, the split tests disturb it or seed it
 * differently on purpose before each call.
 */
#include "backend/capacity/labels.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/errors.hpp"
#include "core/json.hpp"
#include "core/rng.hpp"
#include "support/python_oracle.hpp"
#include "table_helpers.hpp"

namespace quvenor::capacity {
namespace {

using core::Value;
using testing::column;
using testing::table;

TEST(CapacityLabels, UniqueKeepsFirstAppearance) {
    EXPECT_EQ(unique(std::vector<double>{2.0, 0.0, 2.0, 1.0}), (std::vector<double>{2.0, 0.0, 1.0}));
    // Zero and negative zero compare equal, so these three values count as two labels.
    EXPECT_EQ(unique(std::vector<double>{0.0, -0.0, 1.0}).size(), 2u);
    EXPECT_TRUE(unique(std::vector<double>{}).empty());
}

TEST(CapacityLabels, Contiguity) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Order is irrelevant but a repeat fails, so the input must already be distinct. Fractions
    // behave as if cut toward zero: 0.4 and 1.9 act as 0 and 1, and -0.5 acts as 0, whereas -1.0
    // stays negative and fails.
    const std::vector<std::pair<std::vector<double>, bool>> cases = {
        {{}, true},          {{1.0, 0.0}, true},   {{0.0, 2.0}, false}, {{1.0, 2.0}, false},
        {{0.0, 0.0, 1.0}, false}, {{0.4, 1.9}, true}, {{-1.0, 1.0}, false}, {{-0.5, 1.2}, true},
        {{5.0, inf}, false},
    };
    for (const auto& [labels, expected] : cases) {
        EXPECT_EQ(iscontiguous(labels), expected) << core::json::dumps(Value(core::List(labels.begin(), labels.end())));
    }
    EXPECT_THROW(iscontiguous(std::vector<double>{0.0, nan}), core::ValueError);
    // The infinity throws here, where the smallest label is 0, while {5, inf} above is simply
    // false.
    EXPECT_THROW(iscontiguous(std::vector<double>{0.0, inf}), core::OverflowError);
}

TEST(CapacityLabels, CleanLabelsRenumbersInPlaceOnlyWhenNeeded) {
    Table t = table({{5, 3}, {6, 1}, {7, 3}, {8, 7}});
    EXPECT_EQ(&clean_labels(t), &t);
    // New numbers follow the sorted order of the labels: 1, 3, 7 become 0, 1, 2, so 3, 1, 3, 7
    // turns into 1, 0, 1, 2.
    EXPECT_EQ(column(t, 1), (std::vector<double>{1, 0, 1, 2}));
    EXPECT_EQ(column(t, 0), (std::vector<double>{5, 6, 7, 8}));
    Table ready = table({{5, 1}, {6, 0}, {7, 1}});
    clean_labels(ready);
    // Numbering by first appearance would have given 0, 1, 0 here.
    EXPECT_EQ(column(ready, 1), (std::vector<double>{1, 0, 1}));
    Table nan_label = table({{5, 5}, {6, std::numeric_limits<double>::quiet_NaN()}});
    EXPECT_THROW(clean_labels(nan_label), core::KeyError);
}

TEST(CapacityLabels, CleanLabelValuesCountsTheDistinctLabels) {
    const std::vector<std::vector<double>> cases = {{3, 1, 3, 7}, {1, 0, 1}, {0.0, -0.0, 2.0}, {4}};
    for (const auto& labels : cases) {
        std::vector<double> cleaned = labels;
        std::size_t distinct = 0;
        // The count must match the distinct labels both before and after cleaning, so renumbering
        // may neither merge nor split classes.
        clean_label_values(cleaned, &distinct);
        EXPECT_EQ(distinct, unique(labels).size()) << core::json::dumps(Value(core::List(labels.begin(), labels.end())));
        EXPECT_EQ(distinct, unique(cleaned).size()) << core::json::dumps(Value(core::List(labels.begin(), labels.end())));
    }
}

// Each case: labels and j; the first column of the table is the row number.
TEST(CapacityLabels, ClassSplitPicksNumpysRows) {
    // j is in tenths of each class, with at least one training row per class. In the first case
    // the ten 0s give int(0.5 * 10) = 5 training rows, and the single 1 gives int(0.5) = 0, raised
    // to 1, leaving it no validation row. With j = 10 the validation part is empty; with j = 0
    // each class trains on one row.
    const std::vector<std::pair<std::vector<double>, double>> cases = {
        {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 5},
        {{2, 0, 1, 1, 0, 2, 2, 1, 0, 0, 0, 2, 1, 1, 1, 0, 2, 2, 0, 1, 2, 2, 0, 1}, 6.5},
        {{0, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3}, 5},
        {{1, 0, 1, 0, 1, 1, 0}, 10},
        {{1, 0, 1, 0, 1, 1, 0}, 0},
        {{3, 3, 1, 1, 1, 3, 1, 3, 3, 1, 1, 1}, 7},
    };
    Value input = Value::list();
    for (const auto& [labels, j] : cases) {
        input.append(Value::list({Value(core::List(labels.begin(), labels.end())), j}));
    }
    const Value expected = core::json::parse(quvenor::testing::python(R"(
import json, sys
import numpy as np
out = []
for labels, j in json.load(sys.stdin):
    arr = np.column_stack([np.arange(len(labels)), labels]).astype(np.float64)
    np.random.seed(0)
    train, val = [], []
    for c in np.unique(arr[:, -1]):
        idx = np.random.permutation(np.where(arr[:, -1] == c)[0])
        end = max(1, int((0.1 * j) * len(idx)))
        train += list(idx[:end]); val += list(idx[end:])
    out.append([arr[train, 0].tolist(), arr[val, 0].tolist()])
print(json.dumps(out))
)", core::json::dumps(input)));
    for (std::size_t i = 0; i < cases.size(); ++i) {
        Table t;
        t.cols = 2;
        for (std::size_t r = 0; r < cases[i].first.size(); ++r) {
            t.data.push_back(static_cast<double>(r));
            t.data.push_back(cases[i].first[r]);
            ++t.rows;
        }
        // The script reseeds with 0 for each case, so the rows match only if the split resets the
        // global generator itself.
        core::rng::global().random_sample(7);  // earlier draws change nothing
        const auto [train, val] = safe_class_split(t, cases[i].second);
        std::vector<double> want_train, want_val;
        for (const Value& x : expected[i][0].as_list()) want_train.push_back(x.as_float());
        for (const Value& x : expected[i][1].as_list()) want_val.push_back(x.as_float());
        // Exact vector equality also fixes the order: classes ascending, each in its permuted
        // order.
        EXPECT_EQ(column(train, 0), want_train) << "case " << i;
        EXPECT_EQ(column(val, 0), want_val) << "case " << i;
        EXPECT_EQ(train.cols, 2u);
    }
}

// The split's draws depend on the class sizes alone: -0 and 0 are one class, a NaN label none.
TEST(CapacityLabels, ClassSplitDrawsComeFromTheClassSizes) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<double> labels = {2, -0.0, 1, nan, 0.0, 2, 2, 1, 0.0, 2, nan, 1, 2, 0.0, 2};
    Table t;
    t.cols = 2;
    for (const double label : labels) {
        t.data.insert(t.data.end(), {static_cast<double>(t.rows), label});
        ++t.rows;
    }
    const ClassSizes sizes = class_sizes(t);
    EXPECT_EQ(sizes.labels, (std::vector<double>{0, 1, 2}));
    // Four zeros of either sign, three 1s and six 2s make 13 of the 15 rows; the two NaN rows are
    // not counted.
    EXPECT_EQ(sizes.rows, (std::vector<std::size_t>{4, 3, 6}));

    auto& rng = core::rng::global();
    // Comparing the next draws compares generator states without reading them. The braces
    // guarantee that the two draws happen left to right.
    const auto next_draws = [&] { return std::vector<std::uint64_t>{rng.random_interval(1000), rng.next_uint32()}; };
    rng.seed(3);
    const std::vector<std::size_t> order = {14, 3, 0, 7, 12, 1, 9, 5, 10, 2, 13, 6, 11, 4, 8};
    const auto [train, val] = safe_class_split_rows(t, order, 5);
    const auto split_draws = next_draws();
    EXPECT_EQ(train.size() + val.size(), 13u);  // the NaN rows are in neither part
    // A seed other than the 3 used above, so equal draws afterwards cannot come from a shared
    // starting state.
    rng.seed(4);
    draw_class_split(t);
    EXPECT_EQ(next_draws(), split_draws);
}

}  // namespace
}  // namespace quvenor::capacity
