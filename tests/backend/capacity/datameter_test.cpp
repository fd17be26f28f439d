/*
 * Tests the data meter command from its arguments to its report, log records and saved state.
 * datameter runs the real program as a child process, where working folder, standard input and
 * exit status matter; in_process calls run directly, so exceptions, log and the process-wide
 * generator can be observed. Reports are checked against the measurement kept in model.okt. The
 * last tests let the command return before its neural network is done: LaterNetwork is allowed for
 * one run, take_left hands over the unfinished work, and join completes the report and the
 * records.
 */
#include "backend/capacity/datameter_command.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "backend/capacity/engine.hpp"
#include "backend/capacity/later_network.hpp"
#include "backend/model/oktmodel.hpp"
#include "core/errors.hpp"
#include "core/json.hpp"
#include "core/process.hpp"
#include "core/pytext.hpp"
#include "core/rng.hpp"
#include "support/ostrelle.hpp"
#include "support/processors.hpp"
#include "support/python_oracle.hpp"
#include "support/temp_dir.hpp"
#include "log_capture.hpp"
#include "table_helpers.hpp"

namespace quvenor::capacity {
namespace {

using core::Value;

// ostrelle capacity in the folder `cwd`, `input` on its standard input.
core::process::Result datameter(std::vector<std::string> args, const std::string& cwd,
                                std::optional<std::string> input = std::nullopt) {
    args.insert(args.begin(), "capacity");
    return quvenor::testing::ostrelle(args, {.cwd = cwd, .input = std::move(input)});
}

struct InProcess {
    int status = 0;
    std::string out, err;
};

// The command run in this process; an early end's status is its ExitRequest's.
InProcess in_process(const std::vector<std::string>& args) {
    std::ostringstream out, err;
    core::commands::JobIO io{out, err, "ostrelle"};
    InProcess r;
    try {
        r.status = run(args, io);
    } catch (const core::ExitRequest& request) {
        // Only ExitRequest becomes a status; other exceptions pass on to the test, where
        // EXPECT_THROW waits for them.
        r.status = request.status;
    }
    // Read after the try block, so that text written before an early end is kept.
    r.out = out.str();
    r.err = err.str();
    return r;
}

// 200 rows alternating "0,0" and "1,1".
std::string alternating() {
    std::string text;
    for (int r = 0; r < 200; ++r) text += r % 2 ? "1,1\n" : "0,0\n";
    return text;
}

// Cuts at each newline and keeps empty lines, so "a\n\n" gives two entries. Text after the last
// newline is dropped, which means a report has to end in one for its last line to count.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        out.push_back(text.substr(start, end - start));
    }
    return out;
}

TEST(DataMeter, JsonReportOfATwoClassTable) {
    quvenor::testing::TempDir dir;
    std::filesystem::create_directory(dir.path() / "d");
    dir.write("d/t.csv", alternating());
    // The process runs in the parent of d, so the checks at the end can tell which of the two
    // folders gets model.okt: the table's.
    const auto r = datameter({"-inputfile", "d/t.csv", "-json"}, dir.path().string());
    ASSERT_EQ(r.exit_status, 0) << r.err;
    ASSERT_EQ(lines(r.out).size(), 1u);
    const std::string line = lines(r.out)[0];

    // Python's json reads and writes the line back unchanged; its keys in document order.
    const Value checked = core::json::parse(quvenor::testing::python(R"(
import json, sys
line = sys.stdin.read().rstrip("\n")
doc = json.loads(line)
def paths(d, prefix):
    out = []
    for k, v in d.items():
        out.append(prefix + k)
        if isinstance(v, dict):
            out += paths(v, prefix + k + ".")
    return out
print(json.dumps([json.dumps(doc) == line, paths(doc, "")]))
)", line));
    EXPECT_TRUE(checked[0].as_bool());
    // Each path is followed by a space, the last one too, and a parent comes before its children,
    // so one text fixes both nesting and order.
    std::string keys;
    for (const Value& k : checked[1].as_list()) keys += k.as_str() + " ";
    EXPECT_EQ(keys,
              "instances attributes class_balance learnability learnability.capacity_utilized_by_nn "
              "learnability.parameters_count learnability.parameters_count.decision_tree "
              "learnability.parameters_count.neural_network learnability.parameters_count.random_forest "
              "learnability.expected_generalization learnability.expected_generalization.decision_tree "
              "learnability.expected_generalization.neural_network "
              "learnability.expected_generalization.random_forest learnability.expected_train_accuracy "
              "learnability.expected_train_accuracy.decision_tree "
              "learnability.expected_train_accuracy.random_forest learnability.expected_val_accuracy "
              "learnability.expected_val_accuracy.decision_tree learnability.expected_val_accuracy.random_forest "
              "classes best_guess overfit_risk overfit_risk.decision_tree overfit_risk.neural_network "
              "overfit_risk.random_forest capacity_progression capacity_progression.value recommended "
              "recommended.model recommended.rank_attributes "
              "recommended.try_dash_O_to_improve_tpr_minority_class "
              "recommended.balance_to_improve_tpr_of_all_classes data_sufficiency recommendations "
              "recommendations.notes recommendations.warnings ");

    const Value doc = core::json::parse(line);
    const Value& learn = doc["learnability"];
    EXPECT_EQ(core::json::dumps(doc["capacity_progression"]["value"]), "[1, 1, 1, 1, 1, 1]");
    EXPECT_EQ(core::json::dumps(learn["parameters_count"]),
              R"({"decision_tree": 1, "neural_network": 2, "random_forest": 1})");
    // 200 rows over 1 parameter and over 2 give the figures 200.0 and 100.0.
    EXPECT_EQ(core::json::dumps(learn["expected_generalization"]),
              R"({"decision_tree": 200.0, "neural_network": 100.0, "random_forest": 200.0})");
    EXPECT_EQ(core::json::dumps(learn["expected_val_accuracy"]["decision_tree"]), "0.995");
    EXPECT_EQ(core::json::dumps(doc["overfit_risk"]["decision_tree"]), "1.0");
    EXPECT_EQ(core::json::dumps(doc["overfit_risk"]["neural_network"]), "9.090909090909092");
    EXPECT_EQ(doc["data_sufficiency"].as_str(), "Enough data to generalize. [green]");
    EXPECT_EQ(core::json::dumps(doc["recommendations"]), R"({"notes": [], "warnings": []})");

    model::OKTModel state(dir.file("d/model.okt"));
    state.load();
    EXPECT_EQ(core::json::dumps(state.measurement_dict), line);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "model.okt"));
}

TEST(DataMeter, TextReportOfATwoClassTable) {
    quvenor::testing::TempDir dir;
    const auto r = in_process({"-inputfile", dir.write("t.csv", alternating())});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto text = lines(r.out);
    // The count includes blank lines, and a line added or removed early in the report shifts the
    // indices below. The figures are those of the JSON report rounded to two places: 9.0909 prints
    // as 9.09% and 0.995 as 99.50%.
    ASSERT_EQ(text.size(), 37u) << r.out;
    EXPECT_EQ(text[4], "Class balance: 50.0% 50.0%");
    EXPECT_EQ(text[8], "Capacity progression for an Ideal Machine Learner: [1, 1, 1, 1, 1, 1] bits");
    EXPECT_EQ(text[17], "using a Neural Network: 9.09%");
    EXPECT_EQ(text[29], "using Decision Tree: 99.50%");
    EXPECT_EQ(text.back(), "Enough data to generalize. [green]");
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "model.okt"));
}

TEST(DataMeter, StateFieldsOfOtherCommandsKeepTheirValuesAndKinds) {
    quvenor::testing::TempDir dir;
    dir.write("t.csv", alternating());
    Table split = testing::table({{1, 0}, {2, 1}, {3, 0}, {3, 1}});
    const Value record = multiclasscapreq_np_fast(split, 2).to_value();
    {
        // The block ends this state object before the command opens the same file, so what the
        // command finds is what was saved.
        model::OKTModel state(dir.file("model.okt"));
        state.train_perc = 0.7;
        state.test_perc = 0.3;
        state.attribute_rank = Value::list({2, 0});
        state.train_capacity_result = record;
        state.save();
    }
    const auto r = in_process({"-inputfile", dir.file("t.csv"), "-json"});
    ASSERT_EQ(r.status, 0) << r.err;
    model::OKTModel state(dir.file("model.okt"));
    state.load();
    EXPECT_EQ(core::json::dumps(state.train_perc), "0.7");
    EXPECT_EQ(core::json::dumps(state.test_perc), "0.3");
    // Comparing dumped text checks the kind as well as the value: an integer turned into a float
    // would print as 2.0.
    EXPECT_EQ(core::json::dumps(state.attribute_rank), "[2, 0]");
    EXPECT_EQ(core::json::dumps(state.train_capacity_result), core::json::dumps(record));
    EXPECT_EQ(core::json::dumps(state.measurement_dict) + "\n", r.out);
}

TEST(DataMeter, StandardInputUsesTheCurrentFolder) {
    quvenor::testing::TempDir dir;
    // Without an input file there is no table folder, so model.okt lands in the working folder.
    const auto r = datameter({"-json"}, dir.path().string(), alternating());
    ASSERT_EQ(r.exit_status, 0) << r.err;
    model::OKTModel state(dir.file("model.okt"));
    state.load();
    EXPECT_EQ(core::json::dumps(state.measurement_dict) + "\n", r.out);
}

TEST(DataMeter, SingleClassTableGetsTheFixedTextAndNoState) {
    quvenor::testing::TempDir dir;
    std::string table;
    for (int r = 0; r < 10; ++r) table += std::to_string(r) + ",1,2,3,0\n";
    dir.write("t.csv", table);
    // Despite -json this case prints plain text, with status 0, and saves no state.
    const auto r = datameter({"-inputfile", "t.csv", "-json"}, dir.path().string());
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.out,
              "Data:\n"
              "Number of instances: 10\n"
              "Number of attributes:  4\n"
              "Number of classes: 1\n"
              "Class balance: 100%\n"
              "\n"
              "Learnability:\n"
              "Best guess accuracy: 100.00%\n"
              "Capacity progression (# of decision points): [0, 0, 0, 0, 0, 0, 0, 0, 0, 0]\n"
              "Decision Tree: 0 parameters\n"
              "Estimated Memory Equivalent Capacity for Neural Networks: 5 parameters\n"
              "\n"
              "Risk that model needs to overfit for 100% accuracy...\n"
              "using Decision Tree: 0.00%\n"
              "using Neural Networks: 0.00%\n"
              "\n"
              "Expected Generalization...\n"
              "using Decision Tree: 2.00 bits/bit\n"
              "using a Neural Network: 2.00 bits/bit\n"
              "\n"
              "Recommendations:\n"
              "Warning: Machine Learning not recommended.\n");
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "model.okt"));
}

TEST(DataMeter, StopsAndFailures) {
    quvenor::testing::TempDir dir;
    const struct {
        std::string table;
        std::string err;
    } stops[] = {{"1,2,0\n", "Not enough instances!\n"}, {"0\n1\n1\n", "Not enough input dimensions!\n"}};
    // A stop is not a failure: the status is 0, the output stays empty and the reason goes to the
    // error stream. The first table has a single row, the second has labels but no attributes.
    for (const auto& stop : stops) {
        const auto r = in_process({"-inputfile", dir.write("t.csv", stop.table)});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, stop.err);
    }
    // Labels 1 and 1 are not contiguous: refused before the single-class text.
    dir.write("ones.csv", "0,1\n1,1\n");
    EXPECT_THROW(in_process({"-inputfile", dir.file("ones.csv"), "-json"}), core::ValueError);
    EXPECT_THROW(in_process({"-inputfile", dir.file("missing.csv")}), core::FileNotFoundError);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "model.okt"));
}

TEST(DataMeter, ExitStatusesOfTheProgram) {
    quvenor::testing::TempDir dir;
    dir.write("gap.csv", "0,1\n1,2\n2,1\n");
    // The labels 1 and 2 start above 0, which counts as a gap. Where in_process lets the
    // ValueError out, the program turns it into a nonzero status and a message on the error
    // stream.
    const auto gap = datameter({"-inputfile", "gap.csv"}, dir.path().string());
    EXPECT_NE(gap.exit_status, 0);
    EXPECT_EQ(gap.out, "");
    EXPECT_NE(gap.err.find("Datameter requires the labels to be contiguous."), std::string::npos) << gap.err;
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "model.okt"));

    const auto bogus = datameter({"-bogus"}, dir.path().string());
    EXPECT_EQ(bogus.exit_status, 2);
    EXPECT_NE(bogus.err.find("unrecognized arguments: -bogus"), std::string::npos) << bogus.err;
    const auto help = datameter({"-h"}, dir.path().string());
    EXPECT_EQ(help.exit_status, 0);
    EXPECT_NE(help.out.find("System meter"), std::string::npos);
    EXPECT_NE(help.out.find("report measurements as json"), std::string::npos);
}

// A table of three classes whose rarest class has enough rows for the progression's subsets, so
// that every measurement of the data meter runs: four noisy attributes, the class last.
std::string three_classes() {
    // A generator of its own leaves the process-wide one, whose draws are compared below,
    // untouched.
    core::rng::RandomState rng;
    rng.seed(7);
    std::string text;
    for (int r = 0; r < 900; ++r) {
        const int label = r % 3;
        // Class values are c + 1 apart and the noise stays below 2.5, so the classes overlap in
        // the first attribute (0 to 2.5, 1 to 3.5, 2 to 4.5) and lie apart in the fourth, where
        // the step is 4. The label cycle gives each class 300 rows.
        for (int c = 0; c < 4; ++c) text += core::py::float_repr(label * (c + 1) + 2.5 * rng.random_sample()) + ",";
        text += std::to_string(label) + "\n";
    }
    return text;
}

// On a thread whose mask holds the first `count` processors of the calling thread's mask (all of
// them for 0): the data meter on `table`, as it waits for its network and as it leaves it
// running and is joined, with what each gave.
struct Ways {
    InProcess waiting, leaving;
    std::vector<std::string> waiting_records, records_before_join, records_after_join;
    std::vector<double> draws_waiting, draws_leaving;  // the process-wide generator's next draws
    Value joined;
    bool left = false;
};

Ways both_ways(const std::string& table, std::size_t count) {
    Ways w;
    // The body fills w by reference, so the call has to be finished with it before w is returned.
    quvenor::testing::on_processors(count, [&] {
        quvenor::testing::TempDir dir;
        const std::string path = dir.write("t.csv", table);
        {
            // This capture ends with its block, before the second one starts, so the records of
            // the two runs do not mix.
            const testing::LogCapture log;
            w.waiting = in_process({"-inputfile", path, "-json"});
            w.waiting_records = log.lines();
        }
        // Drawing also moves the generator on before the second run. Equal draws after both runs
        // are therefore possible only if a run does not simply continue from the state it finds.
        w.draws_waiting = core::rng::global().random_sample(4);
        // The second run must start as the first did, without a state to load.
        std::filesystem::remove(dir.path() / "model.okt");
        const testing::LogCapture log;
        // The permission covers this one run and is withdrawn right after it, so that later runs
        // in this process wait for their network again.
        LaterNetwork::allow(true);
        w.leaving = in_process({"-inputfile", path, "-json"});
        LaterNetwork::allow(false);
        // These draws and the log lines below are taken before the join: the generator has to be
        // in its final state when the command returns, while the records are still held back.
        w.draws_leaving = core::rng::global().random_sample(4);
        w.records_before_join = log.lines();
        const auto later = LaterNetwork::take_left();
        w.left = later != nullptr;
        if (later) w.joined = later->join();
        w.records_after_join = log.lines();
    });
    return w;
}

TEST(DataMeter, NetworkLeftRunningGivesTheSameReportRecordsAndDraws) {
    const std::string table = three_classes();
    std::string first_report;
    // 0 stands for the whole mask. With 1 processor the network has to share it with the rest of
    // the command, so a result that depended on timing could show up here.
    for (const std::size_t processors : {1, 2, 0}) {
        SCOPED_TRACE("processors " + std::to_string(processors));
        const Ways w = both_ways(table, processors);
        ASSERT_EQ(w.waiting.status, 0) << w.waiting.err;
        ASSERT_EQ(w.leaving.status, 0) << w.leaving.err;
        // Without a network left behind, joined would be an empty default and the comparisons
        // below would mean nothing, so the test ends here.
        ASSERT_TRUE(w.left);
        // Nothing of the data meter is written before the join; then its records as it writes them
        // waiting, and the generator as it leaves it.
        EXPECT_TRUE(w.records_before_join.empty());
        EXPECT_EQ(w.records_after_join, w.waiting_records);
        EXPECT_EQ(w.draws_leaving, w.draws_waiting);
        // The report it printed lacks the network's figure alone, which the join completes.
        EXPECT_EQ(core::json::dumps(w.joined) + "\n", w.waiting.out);
        Value printed = core::json::parse(w.leaving.out);
        // -1 marks the figure as still missing. Taking learnability from the join and dumping
        // again checks that everything outside it was already final when printed.
        EXPECT_EQ(printed["learnability"]["capacity_utilized_by_nn"], Value(-1));
        printed["learnability"] = w.joined["learnability"];
        EXPECT_EQ(core::json::dumps(printed) + "\n", w.waiting.out);
        // The same report whatever the processors.
        if (first_report.empty()) first_report = w.waiting.out;
        EXPECT_EQ(w.waiting.out, first_report);
    }
}

TEST(DataMeter, NetworkLeftRunningOnlyWhereAReportWaitsForIt) {
    quvenor::testing::TempDir dir;
    const std::string table = dir.write("t.csv", three_classes());
    // A text report prints the figure; a stop comes before any network.
    const std::vector<std::string> cases[] = {{"-inputfile", table}, {"-inputfile", dir.write("few.csv", "1,2,0\n")}};
    for (const auto& args : cases) {
        const testing::LogCapture log;
        LaterNetwork::allow(true);
        const auto r = in_process(args);
        LaterNetwork::allow(false);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(LaterNetwork::take_left(), nullptr);
        // With nothing left to join, the records must already be in the log.
        EXPECT_FALSE(log.lines().empty());
    }
    // A failing data meter raises its failure as it would waiting, and leaves nothing running.
    dir.write("ones.csv", "0,1\n1,1\n");
    LaterNetwork::allow(true);
    // EXPECT_THROW catches the exception, so the permission is still withdrawn on the next line.
    EXPECT_THROW(in_process({"-inputfile", dir.file("ones.csv"), "-json"}), core::ValueError);
    LaterNetwork::allow(false);
    EXPECT_EQ(LaterNetwork::take_left(), nullptr);
}

}  // namespace
}  // namespace quvenor::capacity
