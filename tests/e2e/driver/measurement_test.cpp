// The measurement roads of a real run: -measureonly and -nofun stopping before the build,
// -modelonly without a data meter, -rank with the target inside the table, the warning of a
// machine without numpy, and a failing usage report that does not stop the run.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "core/json.hpp"
#include "e2e/driver/driver_run.hpp"

namespace quvenor::testing::driver_e2e {
namespace {

// Each entry must match the driver's text to the letter, because notes are recognised by equality.
// The order counts as well: the -measureonly test checks the notes of a report against positions
// in this list and expects the last entry to be the last driver text added. A new text therefore
// goes in at the place where the driver emits it.
const std::vector<std::string> RECOMMENDATION_TEXTS = {
    "We recommend using Decision Tree -f DT.",
    "We recommend using Neural Network -f NN.",
    "We recommend using Random Forest -f RF.",
    "If predictor accuracy is insufficient, try using the option -rank to automatically select the important "
    "attributes.",
    "If TPR of your minority class is important, try using the option -O to optimize its TPR. I.e.  -O myclass",
    "If TPR of all classes are important and your data is unbalanced, try using the option -balance to improve all "
    "TPRs.",
    "If predictor accuracy is insufficient, try using the effort option -e with a value of 5 or more to increase "
    "training time.",
};
// Spliced unescaped into the JSON expected by the -modelonly test, so it must not contain a quote
// or a backslash.
const std::string DEFAULTING = "Defaulting to RF model. Model can be forced with -f parameter.";

// The early stops leave neither a predictor nor the cleaned table, and TMPDIR is empty.
void expect_nothing_left(const Sandbox& box) {
    for (const std::string& name : box.files()) {
        EXPECT_NE(name, "a.py");
        // rfind with start 0 can match only at the very beginning, so it returns 0 exactly for
        // names that start with "clean"; "unclean.csv" would pass.
        EXPECT_NE(name.rfind("clean", 0), 0u) << name;
    }
    // Comparing with an empty vector, rather than testing empty(), makes a failure print the
    // entries left over.
    EXPECT_EQ(box.tmpdir_entries(), std::vector<std::string>{});
}

TEST(DriverE2eMeasure, MeasureOnlyStopsAfterTheDataMeter) {
    Sandbox box;
    box.write("f.csv", f_csv());
    const RunResult r = box.run({"f.csv", "-target", "T", "-measureonly", "-json", "r.json"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    expect_nothing_left(box);
    const core::Value report = box.report();
    const core::Value& datameter = report["session"]["datameter"];
    // Only the type is checked, since the time differs from run to run.
    EXPECT_TRUE(datameter["end_time"].is_float());
    // The driver's texts come after the data meter's own notes, in the order of its table, and the
    // model-kind note is not added at this stop.
    std::vector<std::string> added;
    // Notes that are not in the table are skipped, so added keeps just the driver's texts, in
    // report order.
    for (const core::Value& note : datameter["recommendations"]["notes"].as_list()) {
        const auto found = std::find(RECOMMENDATION_TEXTS.begin(), RECOMMENDATION_TEXTS.end(), note.as_str());
        if (found != RECOMMENDATION_TEXTS.end()) added.push_back(note.as_str());
        EXPECT_NE(note.as_str(), DEFAULTING);
    }
    // Fatal on purpose: back() on an empty vector below would be undefined behaviour.
    ASSERT_FALSE(added.empty());
    EXPECT_EQ(added.back(), RECOMMENDATION_TEXTS.back());
    // Compares by table position, not alphabetically. Gaps are fine: entries 0, 3, 6 pass, while
    // 3, 0 fails. Every element was found in the table above, so neither search reaches the end.
    EXPECT_TRUE(std::is_sorted(added.begin(), added.end(), [](const std::string& x, const std::string& y) {
        return std::find(RECOMMENDATION_TEXTS.begin(), RECOMMENDATION_TEXTS.end(), x) <
               std::find(RECOMMENDATION_TEXTS.begin(), RECOMMENDATION_TEXTS.end(), y);
    }));
    EXPECT_EQ(report["session"]["estimate_decision_tree"],
              core::Value::dict({{"prime_time_estimate", "a few seconds"}}));
    EXPECT_NE(r.out.find("Pre-training Measurements"), std::string::npos);
}

TEST(DriverE2eMeasure, ModelOnlyRecordsTheModelKindNoteAlone) {
    Sandbox box;
    box.write("f.csv", f_csv());
    const RunResult r = box.run({"f.csv", "-target", "T", "-modelonly", "-json", "r.json"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    const core::Value report = box.report();
    // Comparing the whole serialised object also rules out other keys, such as the end_time that
    // -measureonly records.
    EXPECT_EQ(core::json::dumps(report["session"]["datameter"]),
              R"({"recommendations": {"notes": [")" + DEFAULTING + "\"]}}");
}

TEST(DriverE2eMeasure, RankingWithTheTargetInsideRecordsInputColumns) {
    Sandbox box;
    box.write("f.csv", f_csv());  // a, b, T, c
    const RunResult r = box.run({"f.csv", "-target", "T", "-rank", "-json", "r.json"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    const core::Value report = box.report();
    const core::Value& ranking = report["session"]["attributerank"];
    // A multiset keeps repeats, so a column listed twice, or in both the selected and the ignored
    // list, fails the comparison; a set would hide it.
    std::multiset<std::int64_t> columns;
    for (const char* key : {"to_select_idxs", "to_ignore_idxs"}) {
        for (const core::Value& column : ranking[key].as_list()) columns.insert(column.as_int());
    }
    // Indexes count the columns of f.csv with T at 2, so c stays 3. Numbering without the target
    // would give 0, 1, 2.
    EXPECT_EQ(columns, (std::multiset<std::int64_t>{0, 1, 3}));
    // The first item of each step is a column index, and 2 would be the target itself.
    for (const core::Value& step : ranking["test_accuracy_progression"].as_list()) {
        EXPECT_NE(step[0].as_int(), 2);
    }
}

TEST(DriverE2eMeasure, NoFunWithASubsampleStopsBeforeTheBuild) {
    Sandbox box;
    box.write("f.csv", f_csv());
    const RunResult r = box.run({"f.csv", "-target", "T", "-nofun", "-nsamples", "50", "-json", "r.json"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    expect_nothing_left(box);
    EXPECT_EQ(r.out.find("Building classifier"), std::string::npos);
    const core::Value report = box.report();
    // Searching the serialised messages finds the text whatever field or position holds it.
    EXPECT_NE(core::json::dumps(report["session"]["messages"]).find("Results on subsampled data may differ"),
              std::string::npos);
}

TEST(DriverE2eMeasure, WithoutNumpyTheRunWarnsAndNoFunStopsThere) {
    Sandbox box;
    box.write("f.csv", f_csv());
    RunOptions host;
    host.testhost = true;
    // Numpy's absence is simulated through the environment, so the outcome does not depend on the
    // machine running the test.
    host.env = {{"QUVENOR_TESTHOST_HASNUMPY", "0"}};
    const RunResult r = box.run({"f.csv", "-target", "T", "-nofun", "-json", "r.json"}, host);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    expect_nothing_left(box);
    EXPECT_EQ(r.out.find("Building classifier"), std::string::npos);
    const core::Value report = box.report();
    std::vector<std::string> warnings;
    for (const core::Value& message : report["messages"].as_list()) {
        if (message["mtype"] == core::Value("WARNING")) warnings.push_back(message["blurb"].as_str());
    }
    // The full list is compared, so a second warning of any kind fails too.
    EXPECT_EQ(warnings, std::vector<std::string>{
                            "Warning: Cannot find numpy. The output predictor may not run on this machine."});
}

TEST(DriverE2eMeasure, AFailingUsageReportOnlyWarns) {
    Sandbox box;
    box.write("f.csv", f_csv());
    const RunResult r = box.run({"f.csv", "-target", "T", "-port", "9", "-json", "r.json"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // The predictor's presence shows that the run carried on through the build.
    EXPECT_TRUE(box.exists("a.py"));
    const core::Value report = box.report();
    bool warned = false;
    for (const core::Value& message : report["messages"].as_list()) {
        // Any warning counts; its wording is left open.
        if (message["mtype"] == core::Value("WARNING")) warned = true;
    }
    EXPECT_TRUE(warned);
}

}  // namespace
}  // namespace quvenor::testing::driver_e2e
