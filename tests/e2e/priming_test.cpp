// Priming run as a program on the network builder's fixture: `ostrelle train_pytorch_sigmoid
// W/model.pt W/train.csv W/val.csv` after `ostrelle autosizing_thermal_NN` on the same folder.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

#include "e2e/autosizing_fixture.hpp"
#include "support/ostrelle.hpp"
#include "support/python_oracle.hpp"

namespace quvenor {
namespace {

using namespace testing::autosizing_fixture;
using ::testing::HasSubstr;

// The paths are relative, so each run sets the test's temporary folder as its current folder.
// Priming works on the model that the build leaves, so kBuild has to run before kPrime.
const std::vector<std::string> kBuild = {"autosizing_thermal_NN", "W/model.pt", "W/train.csv", "W/val.csv"};
const std::vector<std::string> kPrime = {"train_pytorch_sigmoid", "W/model.pt", "W/train.csv", "W/val.csv",
                                         "-json", "-max_epochs", "2", "-b_per_e", "5"};

// args is a copy, so the shared command lists stay as they are. The additions go to the end, and
// of a repeated option the later value counts: with -max_epochs 0 after kPrime's 2, one epoch runs
// instead of two.
std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string>& more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// The search goes on one character after each hit, so overlapping hits count too: "aa" is found
// twice in "aaa".
std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

TEST(PrimingProgram, PrimesTheBuiltNetworkAndLeavesItsFile) {
    testing::TempDir dir;
    write_fixture(dir);
    ASSERT_EQ(testing::ostrelle(kBuild, {.cwd = dir.path()}).exit_status, 0);
    // Read before priming and compared byte for byte afterwards: a primed model changes
    // W/model.okt, not the network file.
    const std::string network = dir.read("W/model.pt");

    const auto run = testing::ostrelle(kPrime, {.cwd = dir.path()});
    ASSERT_EQ(run.exit_status, 0) << run.err;
    // Epochs count from 0 and progress is measured against the last one: with two epochs, 0 of 1
    // gives 0.0 and 1 of 1 gives 100.0.
    const std::string patterns[] = {
        R"(\{"Epoch":0, "Train_acc":[0-9.]+, "Val_acc":[0-9.]+, "Progress_percent":0\.0\}\n)",
        R"(\{"Epoch":1, "Train_acc":[0-9.]+, "Val_acc":[0-9.]+, "Progress_percent":100\.0\}\n)",
        R"(Priming completed in 0d 0h 0m \d+s\n)",
        R"(Best Acc: \d+\.\d{1,2}%\n)",
    };
    std::string whole;
    for (const auto& p : patterns) whole += p;
    // regex_match has to cover the whole output, so a single extra line fails the test.
    EXPECT_TRUE(std::regex_match(run.out, std::regex(whole))) << run.out;
    // The patterns only check the form; this shows that the lines parse as JSON. The slice stops
    // at two because the closing lines are plain text.
    EXPECT_EQ(testing::python("import json, sys\nfor line in list(sys.stdin)[:2]: print(json.loads(line)['Epoch'])\n", run.out),
              "0\n1\n");
    EXPECT_EQ(dir.read("W/model.pt"), network);

    const auto info = testing::ostrelle({"get_model_info", "W/model.okt"}, {.cwd = dir.path()});
    ASSERT_EQ(info.exit_status, 0) << info.err;
    // The info is a Python literal with single-quoted keys, which json would refuse, hence
    // literal_eval.
    EXPECT_EQ(testing::python("import ast, sys\ni = ast.literal_eval(sys.stdin.read())\n"
                              "print(i['n_output_logits'], len(i['w_h']), len(i['w_h'][0]), i['model_cap'])\n",
                              info.out),
              "1 1 2 3\n");

    // Balanced batches: the minority class is tracked in the log, standard output keeps its form.
    const auto balanced =
        testing::ostrelle(with(kPrime, {"-balance_batches"}), {.cwd = dir.path(), .env = {{"ZMKDEBUG", "INFO"}}});
    ASSERT_EQ(balanced.exit_status, 0) << balanced.err;
    // The notice belongs to the run, not to the epoch: two epochs must still give exactly one.
    EXPECT_EQ(count(balanced.err, "Using Balanced Mini-Batches"), 1u);
    EXPECT_THAT(balanced.err, HasSubstr("Best TPR for Minority Class: "));
    // The figure after the slash is the last epoch's index, so -max_epochs 2 shows as 0/1.
    EXPECT_THAT(balanced.err, HasSubstr("Epoch 0/1    lr: "));
    EXPECT_THAT(balanced.err, HasSubstr("train_TPR_for_minority_class:"));
    EXPECT_TRUE(std::regex_search(balanced.out, std::regex("\nBest Acc: [0-9.]+%\n$"))) << balanced.out;

    // -O below -1 favours no class: the class lists are made, the batches are plain, and the log
    // tracks the minority class.
    const auto unfavoured =
        testing::ostrelle(with(kPrime, {"-O", "-2"}), {.cwd = dir.path(), .env = {{"ZMKDEBUG", "INFO"}}});
    ASSERT_EQ(unfavoured.exit_status, 0) << unfavoured.err;
    EXPECT_THAT(unfavoured.err, HasSubstr("Data Indices Broken into sets by labels:"));
    EXPECT_EQ(count(unfavoured.err, "Using Regular Randomly Sampled Mini-Batches"), 1u);
    EXPECT_THAT(unfavoured.err, HasSubstr(", val_minority_class_TPR: "));
}

TEST(PrimingProgram, ThreeClassesPrintThreeProgressSteps) {
    testing::TempDir dir;
    write_fixture(dir, "1,1,0\n2,2,0\n3,3,1\n4,4,1\n5,5,2\n6,6,2\n1.5,1,0\n5.5,6,2\n", "1,2,0\n3.5,3,1\n6,5,2\n");
    ASSERT_EQ(testing::ostrelle(kBuild, {.cwd = dir.path()}).exit_status, 0);
    const auto run = testing::ostrelle({"train_pytorch_sigmoid", "W/model.pt", "W/train.csv", "W/val.csv", "-json",
                                        "-max_epochs", "1", "-b_per_e", "5"},
                                       {.cwd = dir.path()});
    ASSERT_EQ(run.exit_status, 0) << run.err;
    // Three lines come out although -max_epochs is 1, so here the limit is not the number of
    // progress lines. Steps 0, 1 and 2, measured against the last, give 0, 50 and 100 percent.
    EXPECT_EQ(testing::python("import json, sys\nfor line in list(sys.stdin)[:3]: print(json.loads(line)['Progress_percent'])\n",
                              run.out),
              "0.0\n50.0\n100.0\n");
    const auto info = testing::ostrelle({"get_model_info", "W/model.okt"}, {.cwd = dir.path()});
    // One logit for each of the three classes, where the model of the first test has a single one.
    EXPECT_THAT(info.out, HasSubstr("'n_output_logits': 3"));
}

TEST(PrimingProgram, WithoutAModelStateNothingTrains) {
    testing::TempDir dir;
    write_fixture(dir);
    ASSERT_EQ(testing::ostrelle(kBuild, {.cwd = dir.path()}).exit_status, 0);
    // Only the state goes; the rest of what the build left stays, so the failure below comes from
    // the state alone.
    std::filesystem::remove(dir.path() / "W/model.okt");
    const auto run = testing::ostrelle(kPrime, {.cwd = dir.path()});
    EXPECT_EQ(run.exit_status, 255);
    EXPECT_EQ(run.out, "");
    // The whole of standard error is compared: the error shows although this run does not ask for
    // INFO, and nothing else may be logged.
    EXPECT_EQ(run.err, "ERROR:root:Processing ended due to: [Errno 2] No such file or directory: 'W/model.okt'\n");
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "W/model.okt"));
}

TEST(PrimingProgram, BatchSizesBelowOneAndNegativeOrNanRatesAreUsageErrors) {
    testing::TempDir dir;
    write_fixture(dir);
    ASSERT_EQ(testing::ostrelle(kBuild, {.cwd = dir.path()}).exit_status, 0);
    const std::string state = dir.read("W/model.okt");
    const std::vector<std::vector<std::string>> refused = {{"-b", "0"}, {"-lr", "nan"}, {"-lr", "-1"}};
    for (const auto& option : refused) {
        // At INFO a banner would show on standard error if the run got past its parser.
        const auto run = testing::ostrelle(with(kPrime, option), {.cwd = dir.path(), .env = {{"ZMKDEBUG", "INFO"}}});
        EXPECT_EQ(run.exit_status, 2) << option[0] << " " << option[1];
        EXPECT_EQ(run.out, "");
        // The parser's two lines, before any banner.
        EXPECT_TRUE(run.err.starts_with("usage: train_pytorch_sigmoid")) << run.err;
        // The message shows the parsed number, so the rate -1 comes back as -1.0, while nan and
        // the whole number 0 keep their text.
        EXPECT_THAT(run.err, HasSubstr("train_pytorch_sigmoid: error: argument " + option[0] + ": invalid value: " +
                                       option[1] + (option[0] == "-lr" && option[1] == "-1" ? ".0" : "")));
        EXPECT_EQ(dir.read("W/model.okt"), state);
    }
    // The smallest values that mean something: one epoch of one batch of one row, and a rate of 0,
    // which nothing reads.
    const auto smallest =
        testing::ostrelle(with(kPrime, {"-max_epochs", "1", "-b", "1", "-b_per_e", "1", "-lr", "0"}), {.cwd = dir.path()});
    EXPECT_EQ(smallest.exit_status, 0) << smallest.err;
}

TEST(PrimingProgram, EpochAndBatchCountsBelowOneRunOneEpochWithoutGradientSteps) {
    testing::TempDir dir;
    write_fixture(dir);
    ASSERT_EQ(testing::ostrelle(kBuild, {.cwd = dir.path()}).exit_status, 0);
    // Read once, before the loop: both runs are compared with the state from before priming,
    // though the second starts from what the first one wrote.
    const std::string state = dir.read("W/model.okt");
    // Every epoch limit runs at least one epoch; a batch count of 0 or less trains no batch, so
    // the epoch's loss sum stays 0.
    for (const auto& counts : std::vector<std::vector<std::string>>{{"-max_epochs", "0", "-b_per_e", "0"},
                                                                    {"-max_epochs", "-1", "-b_per_e", "-3"}}) {
        SCOPED_TRACE(counts[1] + " " + counts[3]);
        const auto run = testing::ostrelle(with(kPrime, counts), {.cwd = dir.path(), .env = {{"ZMKDEBUG", "INFO"}}});
        ASSERT_EQ(run.exit_status, 0) << run.err;
        // The single line for epoch 0 shows that one epoch ran. The optional minus accepts
        // negative zero, which floating-point division gives for 0 over a negative number.
        EXPECT_TRUE(std::regex_match(run.out, std::regex(R"(\{"Epoch":0, "Train_acc":[0-9.]+, "Val_acc":[0-9.]+, )"
                                                         R"("Progress_percent":-?0\.0\}\n)"
                                                         R"(Priming completed in 0d 0h 0m \d+s\nBest Acc: [0-9.]+%\n)")))
            << run.out;
        EXPECT_THAT(run.err, HasSubstr(", train_loss: 0.000, "));
        // Even without a gradient step the run writes the state anew, and its text differs from
        // the earlier one.
        EXPECT_NE(dir.read("W/model.okt"), state);
    }
}

}  // namespace
}  // namespace quvenor
