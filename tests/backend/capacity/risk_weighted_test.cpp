#include "backend/capacity/risk_weighted.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "core/errors.hpp"
#include "core/json.hpp"
#include "log_capture.hpp"
#include "support/paths.hpp"
#include "support/python_oracle.hpp"
#include "table_helpers.hpp"

namespace quvenor::capacity {
namespace {

using core::Value;

// Weights from the reference measurement of each column alone, then the weighted projection
// measured by the reference too: changes, risk, generalisation, accuracy, and the weights.
Value reference(const Value& tables) {
    return core::json::parse(quvenor::testing::python(R"(
import json, sys
sys.path.insert(0, ")" + quvenor::testing::source_dir() + R"(/tests/backend/capacity")
import numpy as np
from engine_reference import measure
out = []
for table, k in json.load(sys.stdin):
    arr = np.array(table, dtype=np.float64)
    weights = [(100.0 - measure(np.column_stack([arr[:, c], arr[:, -1]]), k)["4"]) / 100.0
               for c in range(arr.shape[1] - 1)]
    energy = []
    for row in arr:
        e = 0.0
        for c, w in enumerate(weights):
            e += w * row[c]
        energy.append(e)
    r = measure(np.column_stack([energy, arr[:, -1]]), k)
    out.append([r["3"], r["4"], r["7"], r["16"], weights])
print(json.dumps(out))
)", core::json::dumps(tables)));
}

TEST(CapacityRiskWeighted, WeightsOneMinusEachColumnsRisk) {
    // Column 0 alternates the classes on distinct values (risk above 100: a negative weight),
    // column 1 separates them (a small risk: a weight near 1), column 2 is noise; the labels
    // 1 and 2 are renumbered inside every run but never in the caller's table.
    Value rows = Value::list();
    for (int r = 0; r < 40; ++r) {
        const int label = 1 + (r % 2);
        rows.append(Value::list({r, label == 1 ? r * 0.5 : 30.0 + r, (r * 37 % 11) * 0.25, label}));
    }
    const Value two_rows = Value::list({Value::list({0.0, 0.0}), Value::list({1.0, 1.0})});
    const Value labels_only = Value::list({Value::list({0.0}), Value::list({1.0}), Value::list({1.0})});
    const Value tables = Value::list({Value::list({rows, 2}), Value::list({two_rows, 2}), Value::list({labels_only, 2})});
    const Value expected = reference(tables);

    const auto& first_weights = expected[0][4];
    EXPECT_LT(first_weights[0].as_float(), 0.0);
    EXPECT_GT(first_weights[1].as_float(), 0.9);
    EXPECT_EQ(expected[1][4][0].as_float(), 0.0);  // the two-row column has a risk of exactly 100
    EXPECT_EQ(expected[2][4].size(), 0u);

    for (std::size_t i = 0; i < tables.size(); ++i) {
        const Table t = testing::table(tables[i][0]);
        const Table before = t;
        const auto r = RWDT_measure(t, 2);
        const Value ours = Value::list({r.RWDT_MEC, r.RWDT_Risk, r.RWDT_Gen, r.RWDT_acc});
        const Value want = Value::list({expected[i][0], expected[i][1], expected[i][2], expected[i][3]});
        EXPECT_EQ(core::json::dumps(ours), core::json::dumps(want)) << "table " << i;
        EXPECT_EQ(t.data, before.data);
    }
}

// The columns are measured several at a time, yet the log and the failure are those of one
// engine call after another: the records of every column up to the first failing one (column
// 3 of 6 holds a NaN, and so does column 5), then that column's error.
TEST(CapacityRiskWeighted, RecordsAndFailureInColumnOrder) {
    Table t;
    t.cols = 7;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (int r = 0; r < 300; ++r) {
        for (int c = 0; c < 6; ++c) {
            t.data.push_back((c == 3 && r == 250) || (c == 5 && r == 7) ? nan : r * (c + 1) % 17);
        }
        t.data.push_back(1 + r % 2);
        ++t.rows;
    }
    testing::LogCapture log;
    try {
        RWDT_measure(t, 2);
        FAIL() << "no error";
    } catch (const core::ValueError& e) {
        EXPECT_EQ(std::string(e.what()), "the energy of row 250 is NaN: a summed column holds a NaN");
    }
    std::vector<std::string> expected;
    for (int c = 0; c < 4; ++c) {
        expected.insert(expected.end(), {"Remapping labels inside multiclasscapreq_np_fast.", "Getting naive capacity.",
                                         "Counting collisions."});
    }
    EXPECT_EQ(log.lines(), expected);
}

}  // namespace
}  // namespace quvenor::capacity
