/*
 * Runs the system meter in this process against a stub predictor that prints canned reports, and
 * checks the console text, the JSON document, the stored model state and the log. Without a split
 * in the state the meter runs the stub on the clean table alone; with one it also runs it on the
 * training and validation tables and merges the three reports. The expected JSON is computed by
 * Python from the same reports, so numbers and key order must both agree. The other tests cover
 * the child's working folder, the shared compiled copy, failures, usage errors and the time limit.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "backend/capacity/log_capture.hpp"
#include "backend/meters/system_meter_fixture.hpp"
#include "backend/model/model_codes.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "support/python_oracle.hpp"
#include "support/scoped_env.hpp"

namespace quvenor::meters {
namespace {

using testing::MeterFolder;

// The counts fit together, since the console rates are derived from them: 54 + 36 = 90 correct of
// 100, recall 36 / (36 + 4) = 0.90, precision 36 / (36 + 6) = 0.86, F-1 72 / 82 = 0.88 and
// critical success index 36 / 46 = 0.78. Changing one count means changing the expected console
// text as well.
const std::string TWO_CLASS = R"({"instance_count": 100, "classifier_type": "DT", "classes": 2, "number_correct": 90,
 "accuracy": {"best_guess": 60.0, "improvement": 30.0, "model_accuracy": 90.0},
 "false_negative_instances": 4, "false_positive_instances": 6, "true_positive_instances": 36,
 "true_negative_instances": 54, "false_negatives": 4.0, "false_positives": 6.0, "true_negatives": 54.0,
 "true_positives": 36.0, "model_capacity": 12, "generalization_ratio": 7.25, "model_efficiency": 2.5,
 "shannon_entropy_of_labels": 0.9709505944546686, "classbalance": [0.6, 0.4],
 "confusion_matrix": [[54, 6], [4, 36]],
 "multiclass_stats": {"0": {"TP": 54, "FP": 4, "FN": 6, "TN": 36}, "1": {"TP": 36, "FP": 6, "FN": 4, "TN": 54}}}
)";

// The report on the whole table. Its counts are the sums of the two parts below: 80 + 20 = 100
// instances and 72 + 14 = 86 correct. Its generalization ratio of 2.0 differs from both parts on
// purpose of the checks: the merged result must show the training part's 0.8 instead.
const std::string THREE_CLASS = R"({"instance_count": 100, "classifier_type": "RF", "classes": 3, "number_correct": 86,
 "accuracy": {"best_guess": 50.0, "improvement": 36.0, "model_accuracy": 86.0}, "model_capacity": 40,
 "generalization_ratio": 2.0, "model_efficiency": 0.9, "shannon_entropy_of_labels": 1.4854752972273346,
 "classbalance": [0.5, 0.3, 0.2], "confusion_matrix": [[45, 3, 2], [4, 24, 2], [1, 2, 17]],
 "multiclass_stats": {"0": {"TP": 45, "FP": 5, "FN": 5, "TN": 45}}})";

// The ratio of 0.8 is low enough to count as overfitting. Divided by the entropy 1.4855 it gives
// 0.54, below the threshold 1 / (0.25 + 0.21 + 0.16) = 1.61 that comes from the class balance.
const std::string THREE_CLASS_TRAIN = R"({"instance_count": 80, "classifier_type": "RF", "classes": 3, "number_correct": 72,
 "accuracy": {"best_guess": 50.0, "improvement": 40.0, "model_accuracy": 90.0}, "model_capacity": 40,
 "generalization_ratio": 0.8, "model_efficiency": 1.0, "shannon_entropy_of_labels": 1.4854752972273346,
 "classbalance": [0.5, 0.3, 0.2], "confusion_matrix": [[36, 2, 2], [3, 20, 1], [1, 1, 14]],
 "multiclass_stats": {"0": {"TP": 36, "FP": 4, "FN": 4, "TN": 36}}})";

const std::string THREE_CLASS_VAL = R"({"instance_count": 20, "classifier_type": "RF", "classes": 3, "number_correct": 14,
 "accuracy": {"best_guess": 50.0, "improvement": 20.0, "model_accuracy": 70.0}, "model_capacity": 40,
 "generalization_ratio": 0.5, "model_efficiency": 0.5, "shannon_entropy_of_labels": 1.4854752972273346,
 "classbalance": [0.5, 0.3, 0.2], "confusion_matrix": [[9, 1, 0], [1, 4, 1], [0, 1, 3]],
 "multiclass_stats": {"0": {"TP": 9, "FP": 1, "FN": 1, "TN": 9}}})";

// The state must be written before the run, because the meter takes the split from it; the three
// reports then answer the three runs.
void three_class_split(const MeterFolder& folder) {
    folder.state(model::XGBMODEL, 0.8, 0.2);
    folder.report("clean", THREE_CLASS);
    folder.report("train", THREE_CLASS_TRAIN);
    folder.report("val", THREE_CLASS_VAL);
}

TEST(MetersSystemMeter, TwoClassConsoleWithoutSplit) {
    MeterFolder folder;
    folder.report("clean", TWO_CLASS);
    const auto run = folder.run();
    ASSERT_EQ(run.status, 0) << run.err;
    // No state was written, so there is no split and the clean report's own ratio is used. Noise
    // resilience is log10(0.97095 / 7.25) = -0.87. The memorized share is the threshold 1 / (0.24
    // + 0.24) = 2.083 divided by 7.25 / 0.97095 = 7.467, which gives 27.90%. The possible
    // improvement is 100 - 60 = 40.
    EXPECT_EQ(run.out,
              "Classifier Type:                    Decision Tree\n"
              "System Type:                         Binary classifier\n"
              "Best-guess accuracy:                 60.00%\n"
              "Overall Model accuracy:              90.00% (90/100 correct)\n"
              "Overall Improvement over best guess: 30.00% (of possible 40.0%)\n"
              "Model capacity (MEC):                12 bits\n"
              "Generalization ratio:                7.25 bits/bit\n"
              "Model efficiency:                    2.50%/parameter\n"
              "System behavior\n"
              "True Negatives:                      54.00% (54/100)\n"
              "True Positives:                      36.00% (36/100)\n"
              "False Negatives:                     4.00% (4/100)\n"
              "False Positives:                     6.00% (6/100)\n"
              "True Pos. Rate/Sensitivity/Recall:   0.90\n"
              "True Neg. Rate/Specificity:          0.90\n"
              "Precision:                           0.86\n"
              "F-1 Measure:                         0.88\n"
              "False Negative Rate/Miss Rate:       0.10\n"
              "Critical Success Index:              0.78\n"
              "Confusion Matrix:\n"
              " [54.00% 6.00%]\n"
              " [4.00% 36.00%]\n"
              "Avg. noise resilience per instance:  -0.87dB\n"
              "Percent of Data Memorized:           27.90%\n"
              "Note: Unable to split dataset. The predictor was trained and evaluated on the same data.\n");
    EXPECT_EQ(folder.runs(), std::vector<std::string>{"clean"});
    // The run itself leaves a state file with the results, although the folder had none before.
    // Keys that belong to a split must be absent from it, not just empty.
    model::OKTModel stored(folder.dir.file("model.okt"));
    stored.load();
    EXPECT_EQ(stored.system_meter_dict["below_best_guess"], core::Value(false));
    EXPECT_FALSE(stored.system_meter_dict.as_dict().contains("train_accuracy"));
}

TEST(MetersSystemMeter, ThreeClassConsoleWithSplit) {
    MeterFolder folder;
    three_class_split(folder);
    const auto run = folder.run();
    ASSERT_EQ(run.status, 0) << run.err;
    // The ratio printed is the training part's 0.80, while the model efficiency of 0.90 stays that
    // of the whole table. Noise resilience is log10(1.4855 / 0.8) = 0.27. The memorized share
    // works out as 1.613 / 0.5386, about 299%, and the console shows it as 100.00%; the JSON
    // document keeps the uncapped number.
    EXPECT_EQ(run.out,
              "Classifier Type:                    Random Forest\n"
              "System Type:                         3-way classifier\n"
              "Training/Validation Split:           80:20%\n"
              "Best-guess accuracy:                 50.00%\n"
              "Training accuracy:                   90.00% (72/80 correct)\n"
              "Validation accuracy:                 70.00% (14/20 correct)\n"
              "Overall Model accuracy:              86.00% (86/100 correct)\n"
              "Overall Improvement over best guess: 36.00% (of possible 50.0%)\n"
              "Model capacity (MEC):                40 bits\n"
              "Generalization ratio:                0.80 bits/bit\n"
              "Model efficiency:                    0.90%/parameter\n"
              "Confusion Matrix:\n"
              " [45.00% 3.00% 2.00%]\n"
              " [4.00% 24.00% 2.00%]\n"
              " [1.00% 2.00% 17.00%]\n"
              "Avg. noise resilience per instance:  0.27dB\n"
              "Percent of Data Memorized:           100.00%\n"
              "Warning: The prediction model overfits the training data.\n");
    EXPECT_EQ(folder.runs(), (std::vector<std::string>{"clean", "train", "val"}));
}

// The expected document built in Python from the canned reports, printed by json.dumps.
std::string expected_json(const std::string& script_body) {
    return quvenor::testing::python("import json, math\n" + script_body);
}

TEST(MetersSystemMeter, JsonAfterSplitMatchesPythonsDocument) {
    MeterFolder folder;
    three_class_split(folder);
    const auto run = folder.run({"-json"});
    ASSERT_EQ(run.status, 0) << run.err;
    // The texts are compared whole, so the order of the steps in the script matters: a new key
    // goes to the end of a Python dict in the order it is added, while a new value for an existing
    // key, as for generalization_ratio, keeps its place. The ratio must be replaced before G is
    // taken from it, since every later figure rests on G.
    const std::string expected = expected_json(
        "r = json.loads(open('" + folder.dir.file("clean.report") + "').read())\n"
        "t = json.loads(open('" + folder.dir.file("train.report") + "').read())\n"
        "v = json.loads(open('" + folder.dir.file("val.report") + "').read())\n"
        "r.update(train_accuracy=t['accuracy']['model_accuracy'], validation_accuracy=v['accuracy']['model_accuracy'],\n"
        "  validation_number_correct=v['number_correct'], train_number_correct=t['number_correct'],\n"
        "  train_instance_count=t['instance_count'], val_instance_count=v['instance_count'],\n"
        "  train_confusion_matrix=t['confusion_matrix'], validation_confusion_matrix=v['confusion_matrix'],\n"
        "  train_multiclass_stats=t['multiclass_stats'], val_multiclass_stats=v['multiclass_stats'])\n"
        "r['generalization_ratio'] = t['generalization_ratio']\n"
        "G = max(0.0001, r['generalization_ratio']); H = r['shannon_entropy_of_labels']\n"
        "r['split_train'] = 0.8; r['split_val'] = 0.2\n"
        "r['resilience_to_noise'] = math.log(H / G) / math.log(10)\n"
        "T = 1.0 / sum((1.0 - q) * q for q in r['classbalance'])\n"
        "r['overfitting'] = G / H <= T; r['generalization_index'] = (G / H) / T\n"
        "r['percent_data_memorized'] = 1.0 / r['generalization_index']\n"
        "r['RF_attribute_ranking'] = None\n"
        "r['below_best_guess'] = r['accuracy']['model_accuracy'] < r['accuracy']['best_guess']\n"
        "print(json.dumps(r))\n");
    EXPECT_EQ(run.out, expected);
    EXPECT_NE(run.out.find("\"RF_attribute_ranking\": null"), std::string::npos);
    // The replaced ratio still stands right before model_efficiency, where the predictor's report
    // had it.
    EXPECT_NE(run.out.find("\"generalization_ratio\": 0.8, \"model_efficiency\""), std::string::npos);
}

TEST(MetersSystemMeter, JsonWithoutSplitKeepsThePredictorsDocument) {
    MeterFolder folder;
    folder.report("clean", TWO_CLASS);
    const auto run = folder.run({"-json", "-O", "-1"});
    ASSERT_EQ(run.status, 0) << run.err;
    // Without a split both shares are 1.0, and neither the train and validation keys nor
    // RF_attribute_ranking are added. The ratio stays the predictor's 7.25, so overfitting is
    // false: 7.467 is above the threshold of 2.083.
    const std::string expected = expected_json(
        "r = json.loads(open('" + folder.dir.file("clean.report") + "').read())\n"
        "G = max(0.0001, r['generalization_ratio']); H = r['shannon_entropy_of_labels']\n"
        "r['split_train'] = 1.0; r['split_val'] = 1.0\n"
        "r['resilience_to_noise'] = math.log(H / G) / math.log(10)\n"
        "T = 1.0 / sum((1.0 - q) * q for q in r['classbalance'])\n"
        "r['overfitting'] = G / H <= T; r['generalization_index'] = (G / H) / T\n"
        "r['percent_data_memorized'] = 1.0 / r['generalization_index']\n"
        "r['below_best_guess'] = False\n"
        "print(json.dumps(r))\n");
    EXPECT_EQ(run.out, expected);
}

TEST(MetersSystemMeter, SplitFilesFollowTheModelKind) {
    // PTMODEL is validated on the unchanged copies of the split tables, the other two kinds on
    // train and val. The expected names are in alphabetical order because runs() sorts them.
    const struct {
        int modeltype;
        double test_perc;
        std::vector<std::string> runs;
    } cases[] = {
        {model::PTMODEL, 0.2, {"clean", "train_unchanged", "val_unchanged"}},
        {model::ECMODEL, 0.2, {"clean", "train", "val"}},
        {model::XGBMODEL, 0.3, {"clean", "train", "val"}},
        {model::ECMODEL, 1.5, {"clean"}},  // truncates to 1: no split
    };
    for (const auto& c : cases) {
        MeterFolder folder;
        folder.state(c.modeltype, 1.0 - c.test_perc, c.test_perc);
        // Each table that could be chosen gets a report, so a wrong choice shows up as a different
        // list of runs and not as a failed one.
        for (const char* name : {"clean", "train_unchanged", "val_unchanged"}) folder.report(name, TWO_CLASS);
        folder.report("train", TWO_CLASS);
        folder.report("val", TWO_CLASS);
        const auto run = folder.run({"-json"});
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(folder.runs(), c.runs) << c.modeltype;
    }
}

TEST(MetersSystemMeter, ChildRunsInTheDataFolderWithAbsolutePaths) {
    MeterFolder folder;
    folder.report("clean", TWO_CLASS);
    // The paths given to the meter are relative to this folder, so the test's own working folder
    // has to be the data folder while the meter runs.
    quvenor::testing::InFolder here(folder.dir.path());
    std::ostringstream out, err;
    core::commands::JobIO io{out, err, "ostrelle"};
    ASSERT_EQ(run_system_meter({"stub.py", "model.pt", "clean.csv", "-json"}, io), 0) << err.str();
    std::ifstream log(folder.dir.file("runs.log"));
    std::string name, cwd;
    log >> name >> cwd;
    // Both sides are made canonical because the temporary folder may be reached through a symbolic
    // link.
    EXPECT_EQ(std::filesystem::canonical(cwd), std::filesystem::canonical(folder.dir.path()));
}

TEST(MetersSystemMeter, RunsShareOneCompiledCopyThatGoesWithThem) {
    MeterFolder folder;
    three_class_split(folder);
    const std::filesystem::path tmp = folder.dir.path() / "tmp";
    std::filesystem::create_directory(tmp);
    // Temporary files are pointed at an empty folder of the test, so that anything the meter left
    // there would be seen.
    quvenor::testing::ScopedEnv tmpdir("TMPDIR", tmp.string());
    const auto run = folder.run({"-json"});
    ASSERT_EQ(run.status, 0) << run.err;
    std::istringstream programs(folder.dir.read("programs.log"));
    std::vector<std::string> ran;
    for (std::string line; std::getline(programs, line);) ran.push_back(line);
    // An assertion that stops the test, because the entries are indexed below.
    ASSERT_EQ(ran.size(), 3U);
    EXPECT_EQ(std::filesystem::path(ran[0]).filename(), "stub.pyc");
    // The compiled copy sits in a folder of its own directly inside the data folder. All three
    // runs name the same path, and that folder is gone once the meter has returned.
    EXPECT_EQ(std::filesystem::canonical(std::filesystem::path(ran[0]).parent_path().parent_path()),
              std::filesystem::canonical(folder.dir.path()));
    EXPECT_EQ(ran[1], ran[0]);
    EXPECT_EQ(ran[2], ran[0]);
    EXPECT_TRUE(std::filesystem::is_empty(tmp));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(ran[0]).parent_path()));

    // A stub that does not compile runs as it stands: each run prints the interpreter's message.
    folder.dir.write("stub.py", "def (:\n");
    // The capture starts only now, so the count below covers the failing run alone. The runs print
    // no report, which the meter logs once as a JSON error at the first character, while the
    // interpreter's own message reaches the job's error stream with the path of the source and not
    // of a compiled copy.
    capacity::testing::LogCapture log;
    const auto failed = folder.run({"-json"});
    EXPECT_EQ(failed.status, -1);
    EXPECT_EQ(log.count("Processing ended due to: Expecting value: line 1 column 1 (char 0)"), 1U);
    EXPECT_NE(failed.err.find("File \"" + folder.dir.file("stub.py") + "\", line 1"), std::string::npos) << failed.err;
    EXPECT_NE(failed.err.find("SyntaxError"), std::string::npos);
    EXPECT_TRUE(std::filesystem::is_empty(tmp));
}

TEST(MetersSystemMeter, ScipyNoteBeforeTheReportIsSkipped) {
    MeterFolder folder;
    // The output is the note on a line of its own and then the document; a meter that parsed the
    // output from its first character would fail here.
    folder.report("clean", "Note: SciPy is not installed; confusion matrices are computed without it.\n" +
                               core::json::dumps(core::json::parse(TWO_CLASS)) + "\n");
    const auto run = folder.run({"-json"});
    EXPECT_EQ(run.status, 0) << run.err;
}

TEST(MetersSystemMeter, FailuresLeaveTheStateAndPrintNothing) {
    // The cases fail at different stages: reading the clean report, merging the training part, and
    // computing the figures. In the one-class case the entropy is 0, so the noise resilience needs
    // the logarithm of 0 / 0.8 = 0, which is a domain error as in Python's math.log.
    const struct {
        const char* what;
        std::string clean;
        std::string train;
        const char* error;
    } cases[] = {
        {"no output", "", THREE_CLASS_TRAIN, "Processing ended due to: Expecting value: line 1 column 1 (char 0)"},
        {"not JSON", "ready\nnot a report\n", THREE_CLASS_TRAIN, "Processing ended due to: Expecting value"},
        {"split report without confusion_matrix", THREE_CLASS,
         R"({"instance_count": 80, "number_correct": 72, "accuracy": {"model_accuracy": 90.0}})",
         "Processing ended due to: 'confusion_matrix'"},
        {"one class", R"({"instance_count": 10, "classifier_type": "DT", "classes": 1, "number_correct": 10,
 "accuracy": {"best_guess": 100.0, "improvement": 0.0, "model_accuracy": 100.0}, "model_capacity": 1,
 "generalization_ratio": 10.0, "model_efficiency": 0.0, "shannon_entropy_of_labels": 0.0,
 "classbalance": [1.0], "confusion_matrix": [[10]], "multiclass_stats": {}})",
         THREE_CLASS_TRAIN, "Processing ended due to: math domain error"},
    };
    for (const auto& c : cases) {
        MeterFolder folder;
        folder.state(model::XGBMODEL, 0.8, 0.2);
        folder.report("clean", c.clean);
        folder.report("train", c.train);
        folder.report("val", THREE_CLASS_VAL);
        // Here the stub has no report file at all, not merely an empty one.
        if (c.clean.empty()) std::filesystem::remove(folder.dir.file("clean.report"));
        // The state is compared byte for byte, so a failed meter may not even save it again with
        // the same values. The copy has to be taken after state() and before the run.
        const std::string before = folder.dir.read("model.okt");
        capacity::testing::LogCapture log;
        const auto run = folder.run({"-json"});
        EXPECT_EQ(run.status, -1) << c.what;
        EXPECT_EQ(run.out, "") << c.what;
        EXPECT_EQ(folder.dir.read("model.okt"), before) << c.what;
        EXPECT_EQ(log.count(c.error), 1U) << c.what;
        EXPECT_EQ(log.lines().back(), "Ending ostrelle") << c.what;
        if (std::string(c.what) == "split report without confusion_matrix") {
            // The three runs start together; the training part's report ends the meter.
            EXPECT_EQ(folder.runs(), (std::vector<std::string>{"clean", "train", "val"}));
        }
    }
}

TEST(MetersSystemMeter, UsageErrorsAndHelp) {
    MeterFolder folder;
    std::ostringstream out, err;
    core::commands::JobIO io{out, err, "ostrelle"};
    // A missing table and an -O value that is not a number both end with status 2, unlike the -1
    // of a meter that fails while running. FAIL is reached only if no ExitRequest is thrown.
    try {
        run_system_meter({"stub.py", "model.pt"}, io);
        FAIL();
    } catch (const core::ExitRequest& request) {
        EXPECT_EQ(request.status, 2);
    }
    try {
        run_system_meter({"stub.py", "model.pt", "clean.csv", "-O", "x"}, io);
        FAIL();
    } catch (const core::ExitRequest& request) {
        EXPECT_EQ(request.status, 2);
    }
    // Both calls were refused before a predictor was started.
    EXPECT_TRUE(folder.runs().empty());
}

TEST(MetersSystemMeter, TimeLimitKillsThePredictorAndItsChildren) {
    MeterFolder folder;
    // The content is that of clean.csv; it is the table's name that the test relies on to make the
    // stub outlast the limit.
    std::filesystem::copy_file(folder.dir.file("clean.csv"), folder.dir.file("sleep.csv"));
    quvenor::testing::ScopedEnv limit("ZMKPYTHONTIMEOUT", "2");
    std::ostringstream out, err;
    core::commands::JobIO io{out, err, "ostrelle"};
    capacity::testing::LogCapture log;
    const auto start = std::chrono::steady_clock::now();
    // Starts at 0 so that a run which ends normally, without an ExitRequest, fails the check for
    // -1.
    int status = 0;
    try {
        run_system_meter({folder.dir.file("stub.py"), "model.pt", folder.dir.file("sleep.csv"), "-json"}, io);
    } catch (const core::ExitRequest& request) {
        status = request.status;
    }
    EXPECT_EQ(status, -1);
    // Far above the limit of 2 seconds to allow for a slow machine, yet low enough to show that
    // the meter did not wait for the predictor to finish.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    EXPECT_EQ(log.count("Processing ended due to: python3 did not end within the time limit of 2.0 seconds"), 1U);
    // The process id the stub noted for a process it started itself. Killing only the direct child
    // would leave this one running.
    const pid_t grandchild = std::stoi(folder.dir.read("grandchild.pid"));
    bool gone = false;
    // The kill may take a moment to show, so the process is polled for up to 50 * 100 ms = 5
    // seconds.
    for (int i = 0; i < 50 && !gone; ++i) {
        std::ifstream stat("/proc/" + std::to_string(grandchild) + "/stat");
        std::string pid, name, state;
        // A stat file that cannot be read means the process no longer exists. State Z is a zombie:
        // it has ended and only waits to be reaped by its parent, so it counts as gone too.
        gone = !(stat >> pid >> name >> state) || state == "Z";
        if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(gone);
}

}  // namespace
}  // namespace quvenor::meters
