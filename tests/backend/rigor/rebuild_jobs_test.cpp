/*
 * Checks the command lines that rebuild a model of each kind and the line that splits a run's
 * table. The tests give rebuild_lines a model kind, options and a set of run files and compare the
 * resulting text, or its separate words, with the expected commands. A network needs two jobs in a
 * fixed order, first autosizing_thermal_NN and then train_pytorch_sigmoid, while the other kinds
 * need one.
 */
#include <gtest/gtest.h>

#include "backend/rigor/rebuild_jobs.hpp"
#include "reporting/model_kinds.hpp"

namespace quvenor::rigor {
namespace {

// Each path is different, so a swapped argument shows up in the text. The state path is set only
// so that a test can prove it appears in no rebuild line.
const RunFiles RUN3 = {.table = "/u/run3.csv", .model = "/u/run3.pt", .train = "/u/run3_train.csv",
                       .val = "/u/run3_val.csv", .state = "/u/run3.okt"};

std::vector<std::string> texts(const reporting::ModelKind& kind, RebuildOptions options) {
    std::vector<std::string> out;
    for (const jobs::JobLine& line : rebuild_lines(kind, options, RUN3)) out.push_back(line.text());
    return out;
}

TEST(RigorRebuildJobs, LinesOfEveryKind) {
    // The paths are quoted and follow the order model, training file, validation file in each job.
    const std::string paths = " \"/u/run3.pt\" \"/u/run3_train.csv\" \"/u/run3_val.csv\"";
    struct Case {
        // The two network jobs spell the same options differently: -optimize_for_class and
        // -balance for the first, -O and -balance_batches for the second. The folder is joined
        // with a slash even if it ends in one, which gives ".//".
        const reporting::ModelKind& kind;
        RebuildOptions options;
        std::vector<std::string> expected;
    } cases[] = {
        {reporting::DT, {"./", -1, false}, {".//buildMEClassifier" + paths}},
        // Threshold classifiers and boosted trees never carry the network options.
        {reporting::DT, {"./", 2, true}, {".//buildMEClassifier" + paths}},
        {reporting::RF, {"./", 2, true}, {".//measured_xgboost" + paths}},
        {reporting::NN, {"./", 2, true},
         {".//autosizing_thermal_NN" + paths + " -optimize_for_class 2 -balance",
          ".//train_pytorch_sigmoid" + paths + " -O 2 -balance_batches"}},
        // Class 0 is a class; -1 is none.
        {reporting::NN, {"./", 0, false},
         {".//autosizing_thermal_NN" + paths + " -optimize_for_class 0", ".//train_pytorch_sigmoid" + paths + " -O 0"}},
        {reporting::NN, {"./", -1, true},
         {".//autosizing_thermal_NN" + paths + " -balance", ".//train_pytorch_sigmoid" + paths + " -balance_batches"}},
        {reporting::NN, {"~/tovrel/backend/", -1, false},
         {"~/tovrel/backend//autosizing_thermal_NN" + paths, "~/tovrel/backend//train_pytorch_sigmoid" + paths}},
    };
    for (const Case& c : cases) EXPECT_EQ(texts(c.kind, c.options), c.expected);
}

// Quoting has to keep a path with a space as one argument, which the text alone would not prove;
// words() shows the arguments after splitting.
TEST(RigorRebuildJobs, PathsAreWholeWordsAndTheRunStateStandsNowhere) {
    const RunFiles spaced = {.table = "/u v/run0.csv", .model = "/u v/run0.pt", .train = "/u v/run0_train.csv",
                             .val = "/u v/run0_val.csv", .state = "/u v/run0.okt"};
    const auto lines = rebuild_lines(reporting::DT, {"./", -1, false}, spaced);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].words(),
              (std::vector<std::string>{".//buildMEClassifier", "/u v/run0.pt", "/u v/run0_train.csv", "/u v/run0_val.csv"}));

    // The validation file comes first without an option name, and the split value -1 is passed on
    // as it is.
    const jobs::JobLine split = split_line("./", RUN3, -1);
    EXPECT_EQ(split.text(), ".//split_trainval \"/u/run3_val.csv\" -inputfile \"/u/run3.csv\" -trainfile "
                            "\"/u/run3_train.csv\" --cleanfile -forcesplit -1");
    // A class and balancing are both switched on, so the lines are at their longest when they are
    // searched for the state file.
    for (const reporting::ModelKind* kind : reporting::MODEL_KINDS) {
        for (const jobs::JobLine& line : rebuild_lines(*kind, {"./", 1, true}, RUN3)) {
            EXPECT_EQ(line.text().find("run3.okt"), std::string::npos) << line.text();
        }
    }
}

}  // namespace
}  // namespace quvenor::rigor
