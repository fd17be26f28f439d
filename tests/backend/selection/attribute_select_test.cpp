/*
 * Runs the attribute_select command in a temporary folder and checks its exit status, its output
 * streams and the files it leaves there. The fixture has numpy write p.csv and loads the same file
 * back, so the expected rows and risk can be worked out from the table and from a direct engine
 * call. The last test skips the command: it formats report structs directly and has Python's json
 * module read the lines.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <limits>

#include "backend/capacity/engine.hpp"
#include "backend/selection/rank_report.hpp"
#include "core/csv.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "core/process.hpp"
#include "core/pytext.hpp"
#include "support/ostrelle.hpp"
#include "support/python_oracle.hpp"
#include "support/temp_dir.hpp"

namespace quvenor::selection {
namespace {

// ostrelle attribute_select in the folder `cwd`, on two threads.
core::process::Result attribute_select(std::vector<std::string> args, const std::string& cwd) {
    args.insert(args.begin(), "attribute_select");
    return quvenor::testing::ostrelle(args, {.cwd = cwd, .env = {{"OSTRELLE_THREADS", "2"}}});
}

using core::files::read_file;

class SplitAttributeSelect : public ::testing::Test {
protected:
    // 100 rows of 100 uniform attributes and 5 classes; attribute 32 is twice the label.
    void SetUp() override {
        // Column 100 of the file is the label, after attributes 0 to 99. With fmt='%s' numpy
        // writes digits that read back as the same double, so the command and `table` work on
        // equal values.
        quvenor::testing::python(R"(
import numpy as np
rs = np.random.RandomState(3)
X = rs.random_sample((100, 100)); y = rs.randint(0, 5, 100); X[:, 32] = 2 * y
np.savetxt(')" + dir.file("p.csv") + R"(', np.column_stack([X, y]), delimiter=',', fmt='%s'))");
        table = core::csv::load_table(dir.file("p.csv"));
    }
    quvenor::testing::TempDir dir;
    core::csv::Table table;
};

TEST_F(SplitAttributeSelect, SelectsTheLabelColumn) {
    const auto r = attribute_select({"p.csv", "sel.csv"}, dir.path().string());
    ASSERT_EQ(r.exit_status, 0) << r.err;
    std::string ignored;
    for (int i = 0; i < 100; ++i) {
        if (i != 32) ignored += (ignored.empty() ? "" : ", ") + std::to_string(i);
    }
    // The engine gets its own copy, so `table` stays as loaded for the row comparison further
    // down.
    auto copy = table;
    // Scoring column 32 alone gives the one entry expected in risk_progression. It is compared as
    // printed text, so the command must reach the same double, not just a close one.
    const double risk = capacity::multiclasscapreq_np_fast(copy, 5, {.collist = std::vector<std::int64_t>{32}}).risk_clustering;
    EXPECT_EQ(r.out, "{\"to_select_idxs\":[32], \"to_ignore_idxs\":[" + ignored +
                         "], \"noncontributing_idxs\":[], \"overfit_risk\":0.0, \"risk_progression\":[" +
                         core::py::float_repr(risk) +
                         "], \"test_accuracy_progression\":[[32, 0.96]], \"forced_idxs\":[], \"baseline_acc\":0.0}\n");
    std::string expected;
    // Each output row is the chosen attribute followed by the label, with no header: label 3 gives
    // "6.0,3.0".
    for (std::size_t row = 0; row < table.rows; ++row) {
        const double label = table.at(row, 100);
        expected += core::py::float_repr(2 * label) + "," + core::py::float_repr(label) + "\n";
    }
    EXPECT_EQ(read_file(dir.path() / "sel.csv"), expected);
    // The run also leaves model.okt in its folder, though no argument names it. attribute_rank is
    // [0], not [32]: the chosen column stands at position 0 in sel.csv.
    const auto fields = core::json::parse(read_file(dir.path() / "model.okt"))["fields"];
    EXPECT_EQ(core::json::dumps(fields["attribute_rank"]), "[0]");
}

TEST_F(SplitAttributeSelect, ForcedColumnsAndFailures) {
    // The order given to -keep must survive into forced_idxs, so 2 comes before 0. Repeating -json
    // must do no harm: the run still exits with 0 and prints parseable JSON.
    const auto r = attribute_select({"p.csv", "sel.csv", "-keep", "2,0", "-json", "-json"}, dir.path().string());
    ASSERT_EQ(r.exit_status, 0) << r.err;
    const auto report = core::json::parse(r.out);
    EXPECT_EQ(core::json::dumps(report["forced_idxs"]), "[2, 0]");
    const auto selected = core::csv::load_table(dir.file("sel.csv"));
    // sel.csv holds the selected and non-contributing columns first, then the two forced ones,
    // then the label. With one chosen column that makes 4: forced column 2 at position 1, forced
    // column 0 at position 2, the label at 3.
    const std::size_t chosen = report["to_select_idxs"].size() + report["noncontributing_idxs"].size();
    ASSERT_EQ(selected.cols, chosen + 3);
    for (std::size_t row = 0; row < table.rows; ++row) {
        EXPECT_EQ(selected.at(row, chosen), table.at(row, 2));
        EXPECT_EQ(selected.at(row, chosen + 1), table.at(row, 0));
    }

    // The first run's file has to go, or the existence check below would find it and say nothing
    // about the failing run.
    std::filesystem::remove(dir.path() / "sel.csv");
    // The trailing comma leaves an empty second item in the list, which fails the run with 255 and
    // no output.
    const auto bad = attribute_select({"p.csv", "sel.csv", "-keep", "1,"}, dir.path().string());
    EXPECT_EQ(bad.exit_status, 255);
    EXPECT_EQ(bad.out, "");
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "sel.csv"));
    // Attributes end at 99, so 100 is the label's index and the first one out of range.
    EXPECT_EQ(attribute_select({"p.csv", "sel.csv", "-keep", "100"}, dir.path().string()).exit_status, 255);
    // Only constant attributes: with -k 1 the search has nothing to record and fails.
    dir.write("cc.csv", "1,5,0\n1,5,1\n1,5,0\n1,5,1\n");
    const auto constant = attribute_select({"cc.csv", "o.csv", "-k", "1"}, dir.path().string());
    EXPECT_EQ(constant.exit_status, 255);
    EXPECT_EQ(constant.out, "");
    EXPECT_EQ(constant.err, "ERROR:root:Processing ended due to: list index out of range\n");
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "o.csv"));
    // The same table passes without -k 1, so constant attributes alone are no failure. This run
    // comes after the check that o.csv is absent because it may write that file.
    EXPECT_EQ(attribute_select({"cc.csv", "o.csv"}, dir.path().string()).exit_status, 0);
    // Status 2 marks a command line that is itself wrong, here a missing output name and then a -k
    // that is no number; the failures above end with 255.
    EXPECT_EQ(attribute_select({"p.csv"}, dir.path().string()).exit_status, 2);
    EXPECT_EQ(attribute_select({"p.csv", "sel.csv", "-k", "x"}, dir.path().string()).exit_status, 2);
}

TEST(SplitRankReport, FormsParseAsJson) {
    const double inf = std::numeric_limits<double>::infinity();
    const RankReport empty;
    // Holds the values hardest to carry through text: both infinities, a NaN, an unsorted
    // selection and a repeated forced index.
    const RankReport full{.to_select_idxs = {3, 0},
                          .to_ignore_idxs = {1},
                          .noncontributing_idxs = {5},
                          .overfit_risk = inf,
                          .risk_progression = {12.5, std::numeric_limits<double>::quiet_NaN()},
                          .test_accuracy_progression = {{3, 0.875}, {0, 1.0}},
                          .forced_idxs = {2, 2},
                          .baseline_acc = -inf};
    // The line carries no newline of its own, which is why the Python input below adds one after
    // each report.
    EXPECT_EQ(rank_report_line(empty),
              "{\"to_select_idxs\":[], \"to_ignore_idxs\":[], \"noncontributing_idxs\":[], \"overfit_risk\":0.0, "
              "\"risk_progression\":[], \"test_accuracy_progression\":[], \"forced_idxs\":[], \"baseline_acc\":0.0}");
    // Python's json reads and writes Infinity, -Infinity and NaN, which strict JSON lacks. The
    // round trip also normalises spacing, so ":[" comes back as ": [".
    const std::string parsed = quvenor::testing::python(
        "import json, sys\nfor line in sys.stdin: print(json.dumps(json.loads(line)))",
        rank_report_line(empty) + "\n" + rank_report_line(full) + "\n");
    // Skips the first output line, the empty report, whose exact text is already checked above.
    EXPECT_EQ(parsed.substr(parsed.find('\n') + 1),
              "{\"to_select_idxs\": [3, 0], \"to_ignore_idxs\": [1], \"noncontributing_idxs\": [5], \"overfit_risk\": "
              "Infinity, \"risk_progression\": [12.5, NaN], \"test_accuracy_progression\": [[3, 0.875], [0, 1.0]], "
              "\"forced_idxs\": [2, 2], \"baseline_acc\": -Infinity}\n");
}

}  // namespace
}  // namespace quvenor::selection
