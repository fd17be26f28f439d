/*
 * Runs the whole rebuild command on a temporary user folder, with small fakes in place of the
 * split and the model builders. A Folder writes the files of a first build and points the global
 * `scenario` at its script; run() then calls run_train_rigor, whose nested jobs reach the fakes.
 * These read the scripted scores, write files and states as the real jobs would, and record what
 * they saw. The tests then compare the log, the remaining files and the final model state. The
 * global pointer allows only one Folder at a time.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "backend/model/model_codes.hpp"
#include "backend/model/oktmodel.hpp"
#include "backend/rigor/commands.hpp"
#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/log.hpp"
#include "core/stop.hpp"
#include "support/python_oracle.hpp"
#include "support/temp_dir.hpp"

namespace quvenor::rigor {
namespace {

namespace fs = std::filesystem;

// What the fake split and builders do in one test: the candidates' scores by run, and what they
// saw. A run's number comes from its file names.
struct Scenario {
    // The share of the validation accuracy in a candidate's score; the training accuracy has the
    // rest. Accuracies 0.5 and 1.0 score 0.5 * 0.75 + 1.0 * 0.25 = 0.625.
    double test_perc = 0.25;
    std::map<int, std::pair<double, double>> scores;  // run -> accuracy, val_accuracy
    std::vector<double> dt_cuts = {};                 // the cuts a fake threshold build stores
    // When false, the split leaves no model.okt, so a builder that fails before saving leaves the
    // run without a state.
    bool split_writes_state = true;
    std::optional<int> failing_build;   // the run whose builder fails before it writes anything
    std::optional<int> stopping_build;  // the run whose builder asks for a stop once it is done
    std::vector<std::string> lines;   // every nested job: its command and arguments
    std::vector<std::string> tables;  // the table each split was given
    std::vector<std::string> vals;    // the validation file each split wrote
    std::vector<std::string> stages;  // files of the user folder seen when each split started
};
// The fakes are plain functions without an argument for test data, so they find their script here.
// It is null outside the lifetime of a Folder.
Scenario* scenario = nullptr;

int run_number(const std::string& path) {
    const std::string name = core::files::basename(path);
    return std::stoi(name.substr(3));
}

std::string folder(const std::string& path) { return fs::path(path).parent_path().string(); }

void record(const char* command, const std::vector<std::string>& args) {
    std::string line = command;
    for (const auto& a : args) line += " " + a;
    scenario->lines.push_back(line);
}

// The order of a directory iterator is unspecified, so the names are sorted before they are
// joined. Each name is followed by a space, the last one too, and the expected texts have it as
// well.
std::string listing(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    std::string out;
    for (const auto& n : names) out += n + " ";
    return out;
}

// split_trainval VAL -inputfile T -trainfile TR --cleanfile -forcesplit P: the first half of the
// rows train, the rest validate; a fresh state records the scenario's split.
int fake_split(const std::vector<std::string>& args, core::commands::JobIO&) {
    record("split_trainval", args);
    // The positions follow the job line: the validation file stands first, and the table and the
    // training file come after their option names.
    const std::string& val = args[0];
    const std::string& input = args[2];
    const std::string& train = args[4];
    // The listing must be taken before the fake writes anything, so that it shows what the build
    // itself left in the folder.
    scenario->stages.push_back(listing(folder(input)));
    const std::string table = core::files::read_file(input);
    scenario->tables.push_back(table);
    std::istringstream in(table);
    std::string rows[2];
    int k = 0;
    // Rows go to the two files in turn: rows 0, 2 and 4 train, rows 1, 3 and 5 validate.
    for (std::string line; std::getline(in, line); ++k) rows[k % 2 == 0 ? 0 : 1] += line + "\n";
    core::files::write_file_atomic(train, rows[0]);
    core::files::write_file_atomic(val, rows[1]);
    scenario->vals.push_back(rows[1]);
    if (scenario->split_writes_state) {
        model::OKTModel state(folder(input) + "/model.okt");
        // The training share comes first. The state is new and holds no accuracy until a builder
        // adds one.
        state.set_split(1.0 - scenario->test_perc, scenario->test_perc);
        state.save();
    }
    return 0;
}

// Continues the state that the split wrote, so its shares survive the builder's save. Without a
// file it returns an empty state instead of failing.
model::OKTModel loaded_state_beside(const std::string& modelfile) {
    model::OKTModel state(folder(modelfile) + "/model.okt");
    if (fs::exists(state.filename.as_str())) state.load();
    return state;
}

// A run missing from the script makes at() throw, so a test must list each run that reaches this
// point. Without `with_val` the validation accuracy is not stored, and the build has to work it
// out from the validation file.
void store_scores(model::OKTModel& state, const std::string& modelfile, bool with_val) {
    const auto [accuracy, val_accuracy] = scenario->scores.at(run_number(modelfile));
    state.accuracy = accuracy;
    if (with_val) state.val_accuracy = val_accuracy;
    state.save();
}

// An unset optional equals no run number, so nothing fails by default. The builders call this
// after recording their command but before writing a file or state.
void fail_when_asked(const std::string& modelfile) {
    if (scenario->failing_build == run_number(modelfile)) core::OSError::raise(ENOSPC, modelfile);
}

// Sets the stop flag that Folder::run has bound for the build. The builder still finishes and
// returns 0, so it is the build that has to notice the request afterwards.
void stop_when_asked(const std::string& modelfile) {
    if (scenario->stopping_build == run_number(modelfile)) core::stop::current()->store(true);
}

// Stores the model's path and both scores in the state but writes no model file, so the first
// build's model.pt must survive even when a run wins.
int fake_xgboost(const std::vector<std::string>& args, core::commands::JobIO&) {
    record("measured_xgboost", args);
    fail_when_asked(args[0]);
    model::OKTModel state = loaded_state_beside(args[0]);
    state.setModel(args[0], model::XGBMODEL);
    store_scores(state, args[0], true);
    stop_when_asked(args[0]);
    return 0;
}

int fake_threshold(const std::vector<std::string>& args, core::commands::JobIO&) {
    record("buildMEClassifier", args);
    fail_when_asked(args[0]);
    // The text names the run, so a test can tell from model.pt alone whose classifier was kept.
    core::files::write_file_atomic(args[0], "classifier of run " + std::to_string(run_number(args[0])) + "\n");
    model::OKTModel state = loaded_state_beside(args[0]);
    state.setModel(args[0], model::ECMODEL);
    core::Value cuts = core::Value::list();
    for (double c : scenario->dt_cuts) cuts.append(c);
    state.energy_thresholds = cuts;
    // With a single cut, energies above it get label 1 and the rest the default label 0.
    state.start_label = 1;
    state.default_label = 0;
    store_scores(state, args[0], false);
    stop_when_asked(args[0]);
    return 0;
}

// Drops the four characters of ".csv" and adds the new ending: run0_val.csv becomes
// run0_val_unchanged.csv.
std::string unchanged(const std::string& path) { return path.substr(0, path.size() - 4) + "_unchanged.csv"; }

// Does the first of the two network jobs: it writes the model file and the unchanged copies but no
// state. fake_prime follows and stores the scores.
int fake_grow(const std::vector<std::string>& args, core::commands::JobIO&) {
    record("autosizing_thermal_NN", args);
    const int i = run_number(args[0]);
    core::files::write_file_atomic(unchanged(args[2]), "unchanged val " + std::to_string(i) + "\n");
    core::files::write_file_atomic(unchanged(args[1]), "unchanged train " + std::to_string(i) + "\n");
    core::files::write_file_atomic(args[0], "network of run " + std::to_string(i) + "\n");
    return 0;
}

int fake_prime(const std::vector<std::string>& args, core::commands::JobIO&) {
    record("train_pytorch_sigmoid", args);
    fail_when_asked(args[0]);
    model::OKTModel state = loaded_state_beside(args[0]);
    // A network's state gets a dictionary where the other kinds store the path of their model
    // file.
    state.setModel(core::Value::dict(), model::PTMODEL);
    store_scores(state, args[0], true);
    return 0;
}

// The names are those of the real programs, so the build's job lines lead to these functions and
// no outside program is started.
const core::commands::CommandRegistration fakes[] = {
    {"split_trainval", fake_split},         {"measured_xgboost", fake_xgboost},
    {"buildMEClassifier", fake_threshold},  {"autosizing_thermal_NN", fake_grow},
    {"train_pytorch_sigmoid", fake_prime},
};

// Six rows with two attributes and a class, all different, so that a permutation of the rows is
// visible in the text.
const std::string CLEAN = "1.0,2.0,0.0\n3.0,4.0,1.0\n5.0,6.0,0.0\n7.0,8.0,1.0\n9.0,1.0,0.0\n2.0,2.0,1.0\n";

// Stands for an interrupted build. None of the statuses expected here equals it, so a stop cannot
// be mistaken for a failure or a normal end.
constexpr int kStopped = 1000;

// A user folder after a first build of one kind: state, model file, split files, cleaned table.
struct Folder {
    testing::TempDir dir;
    Scenario scenario;
    std::vector<std::string> log;
    std::string out;

    // Each file gets a text of its own, so a test can see whether it still belongs to the first
    // build. The scores passed in are those that a run has to beat.
    Folder(int kind, double accuracy, double val_accuracy, double test_perc = 0.25) {
        model::OKTModel state(dir.file("model.okt"));
        state.setModel(dir.file("model.pt"), kind);
        state.accuracy = accuracy;
        state.val_accuracy = val_accuracy;
        state.set_split(1.0 - test_perc, test_perc);
        state.save();
        dir.write("model.pt", "first model\n");
        dir.write("train.csv", "first train\n");
        dir.write("val.csv", "1.0,2.0,0.0\n");
        dir.write("train_unchanged.csv", "first unchanged train\n");
        dir.write("val_unchanged.csv", "first unchanged val\n");
        dir.write("clean.csv", CLEAN);
        // The member of the same name hides the global pointer, hence the qualified name.
        rigor::scenario = &scenario;
    }
    // The script dies with the Folder, so the global must not go on pointing at it.
    ~Folder() { rigor::scenario = nullptr; }

    // Runs the command once with the model and the table in front of the options and returns its
    // status. Log lines collect in `log` over several calls, while `out` holds the output of the
    // last call only.
    int run(std::vector<std::string> options) {
        std::vector<std::string> args = {dir.file("model.pt"), dir.file("clean.csv")};
        args.insert(args.end(), options.begin(), options.end());
        std::ostringstream out, err;
        core::commands::JobIO io{out, err, "ostrelle"};
        auto handler = std::make_shared<core::log::Handler>([this](std::string_view s) {
            // Removes the line end, so that tests can compare whole lines.
            log.emplace_back(s.substr(0, s.size() - 1));
        });
        const int level = core::log::root().level();
        // The summary and update lines are information messages and would be dropped at a stricter
        // level. The former level is put back afterwards, as the root logger is shared by all
        // tests.
        core::log::root().set_level(core::log::INFO);
        core::log::root().add_handler(handler);
        int status = 0;
        try {
            // The build runs as a job would, with a stop request of its own.
            const core::stop::Bound stop(std::make_shared<std::atomic<bool>>(false));
            // The binding ends with the try block, so a stop requested in one run does not reach
            // the next.
            status = run_train_rigor(args, io);
        } catch (const core::ExitRequest& e) {
            // A request to exit carries its own status, while an interruption has none and is
            // mapped to kStopped.
            status = e.status;
        } catch (const core::Interrupted&) {
            status = kStopped;
        }
        // The handler writes into this object and must be gone from the shared logger before the
        // object is.
        core::log::root().remove_handler(handler);
        core::log::root().set_level(level);
        this->out = out.str();
        return status;
    }
    model::OKTModel state() const {
        model::OKTModel s(dir.file("model.okt"));
        s.load();
        return s;
    }
    bool has(const std::string& name) const { return fs::exists(dir.file(name)); }
    // Counts by prefix, so a short text such as "Updating best model" matches the lines of all
    // runs.
    std::size_t count(std::string_view prefix) const {
        return std::count_if(log.begin(), log.end(), [&](const std::string& l) { return l.starts_with(prefix); });
    }
    std::vector<std::string> summary() const {
        auto at = std::find(log.begin(), log.end(), "         --- Run Summaries ---");
        EXPECT_NE(at, log.end());
        std::vector<std::string> rows;
        // Skips the title and the line of column heads. Rows start with a space, and the first
        // line that does not ends the table.
        for (at += 2; at != log.end() && at->starts_with(" "); ++at) rows.push_back(*at);
        return rows;
    }
    // No file of the build or of a run is left.
    void expect_no_build_files() const {
        // The rule for builds that failed or were stopped: unlike after a normal finish, not even
        // the unchanged copies of a run may remain.
        for (const auto& entry : fs::directory_iterator(dir.path())) {
            const std::string name = entry.path().filename().string();
            EXPECT_FALSE(name.starts_with("best.") || name.starts_with("run")) << name;
        }
    }
    // No run file or working state is left; old.okt stays in the user folder.
    void expect_clean_finish() const {
        for (const auto& entry : fs::directory_iterator(dir.path())) {
            const std::string name = entry.path().filename().string();
            EXPECT_FALSE(name.starts_with("best.")) << name;
            if (name.starts_with("run")) {
                // A network builder's unchanged copies are the only run files that may outlive a
                // finished build.
                EXPECT_TRUE(name.ends_with("_train_unchanged.csv") || name.ends_with("_val_unchanged.csv")) << name;
            }
        }
        EXPECT_TRUE(has("old.okt"));
    }
};

TEST(RigorCommand, TheStrictlyBestCandidateWins) {
    struct Case {
        std::vector<std::pair<double, double>> runs;
        std::optional<int> winner;
        std::vector<int> updates;
    } cases[] = {
        // Runs 1 and 3 each beat the best so far.
        {{{0.5, 0.5}, {0.6, 0.6}, {0.55, 0.55}, {0.7, 0.7}}, 3, {1, 3}},
        // An equal score keeps the earlier candidate.
        {{{0.5, 0.5}}, std::nullopt, {}},
        // A later run must beat run 0, not only the first build.
        {{{0.8, 0.8}, {0.7, 0.7}, {0.75, 0.79}}, 0, {0}},
    };
    for (const Case& c : cases) {
        Folder f(model::XGBMODEL, 0.5, 0.5);
        const std::string first_state = f.dir.read("model.okt");
        for (std::size_t i = 0; i < c.runs.size(); ++i) f.scenario.scores[static_cast<int>(i)] = c.runs[i];
        // The first build counts as a seed, so n runs need n + 1 seeds.
        ASSERT_EQ(f.run({"-num_seeds", std::to_string(c.runs.size() + 1), "-backend_dir", "./"}), 0);
        EXPECT_EQ(f.count("Initial Best Acc: 0.5"), 1u);
        for (int i : c.updates) EXPECT_EQ(f.count("Updating best model to run " + std::to_string(i) + "."), 1u);
        // The lines for the expected runs are counted one by one above; the total rules out an
        // update for any other run.
        EXPECT_EQ(f.count("Updating best model"), c.updates.size());
        // The first build has a row of its own in front of the runs.
        EXPECT_EQ(f.summary().size(), c.runs.size() + 1);
        if (c.winner) {
            const auto [a, v] = c.runs[static_cast<std::size_t>(*c.winner)];
            EXPECT_DOUBLE_EQ(f.state().accuracy.as_float(), a);
            EXPECT_DOUBLE_EQ(f.state().val_accuracy.as_float(), v);
            // The winner's split files and model path take the first build's place.
            EXPECT_EQ(f.dir.read("val.csv"), f.scenario.vals[static_cast<std::size_t>(*c.winner)]);
            EXPECT_EQ(f.state().model.as_str(), f.dir.file("model.pt"));
        } else {
            // Without a winner the state must come back byte for byte, not merely with equal
            // scores.
            EXPECT_EQ(f.dir.read("model.okt"), first_state);
            EXPECT_EQ(f.dir.read("val.csv"), "1.0,2.0,0.0\n");
        }
        EXPECT_EQ(f.dir.read("model.pt"), "first model\n");  // boosted trees write no model file
        f.expect_clean_finish();
    }
}

// The first build uses up one seed, so fewer than two leave nothing to do. No job starts, but the
// summary still shows the first build and the usual cleaning up takes place.
TEST(RigorCommand, NoRunBelowTwoSeeds) {
    for (const char* seeds : {"1", "0", "-3"}) {
        Folder f(model::PTMODEL, 0.5, 0.5);
        const std::string first_state = f.dir.read("model.okt");
        ASSERT_EQ(f.run({"-num_seeds", seeds}), 0) << seeds;
        EXPECT_TRUE(f.scenario.lines.empty());
        EXPECT_EQ(f.dir.read("model.okt"), first_state);
        EXPECT_EQ(f.dir.read("val_unchanged.csv"), "first unchanged val\n");
        EXPECT_EQ(f.summary(), (std::vector<std::string>{" 50.0                        50.0"}));
        f.expect_clean_finish();
    }
}

TEST(RigorCommand, EachStageHasItsFiles) {
    Folder f(model::XGBMODEL, 0.5, 0.5);
    // Run 0 wins and run 1 does not, so the second listing is taken after the winner's files have
    // moved into place and run0's have gone.
    f.scenario.scores = {{0, {0.9, 0.9}}, {1, {0.4, 0.4}}};
    ASSERT_EQ(f.run({"-num_seeds", "3", "-backend_dir", "./", "-forcesplit", "70"}), 0);
    // At every split: the working state is gone, best.okt and old.okt hold states, the run's table is
    // written, and nothing of an earlier run is left but what a winner keeps.
    EXPECT_EQ(f.scenario.stages[0], "best.okt clean.csv model.pt old.okt run0.csv train.csv train_unchanged.csv "
                                    "val.csv val_unchanged.csv ");
    EXPECT_EQ(f.scenario.stages[1], "best.okt clean.csv model.pt old.okt run1.csv train.csv train_unchanged.csv "
                                    "val.csv val_unchanged.csv ");
    const std::string d = f.dir.path().string();
    EXPECT_EQ(f.scenario.lines[0], "split_trainval " + d + "/run0_val.csv -inputfile " + d + "/run0.csv -trainfile " +
                                       d + "/run0_train.csv --cleanfile -forcesplit 70");
    EXPECT_EQ(f.scenario.lines[1], "measured_xgboost " + d + "/run0.pt " + d + "/run0_train.csv " + d + "/run0_val.csv");
    // Two runs with two jobs each, a split and a builder.
    EXPECT_EQ(f.scenario.lines.size(), 4u);
    EXPECT_DOUBLE_EQ(f.state().accuracy.as_float(), 0.9);
    // The rows follow the order of the runs, not their scores, and a losing run is listed too.
    EXPECT_EQ(f.summary(), (std::vector<std::string>{" 50.0                        50.0", " 90.0                        90.0",
                                                     " 40.0                        40.0"}));
    f.expect_clean_finish();
}

// The generator is seeded with 0 before each shuffle, so the permutation is the same each time,
// but it is applied to the already shuffled table. Run 0 sees it once, run 1 twice and run 2 three
// times.
TEST(RigorCommand, RunTablesArePermutedOnceMoreEachRunAsNumpyShuffles) {
    Folder f(model::XGBMODEL, 0.5, 0.5);
    f.scenario.scores = {{0, {0.1, 0.1}}, {1, {0.1, 0.1}}, {2, {0.1, 0.1}}};
    ASSERT_EQ(f.run({"-num_seeds", "4"}), 0);
    const std::string oracle = testing::python(
        "import numpy as np, sys\n"
        "a = np.loadtxt(sys.argv[1] if len(sys.argv) > 1 else '" + f.dir.file("clean.csv") + "', delimiter=',')\n"
        "for i in range(3):\n"
        "    np.random.seed(0)\n"
        "    np.random.shuffle(a)\n"
        "    print(''.join(','.join(repr(float(x)) for x in row) + '\\n' for row in a), end='|')\n");
    std::string ours;
    // The bar closes each table as it does in the script, so a row that slips from one table into
    // the next is noticed.
    for (const auto& t : f.scenario.tables) ours += t + "|";
    EXPECT_EQ(ours, oracle);
}

TEST(RigorCommand, NetworkWinnerKeepsItsUnchangedCopiesAndModelFile) {
    Folder f(model::PTMODEL, 0.5, 0.5);
    // Run 1 wins, and run 2 beats the first build but not run 1. The files must therefore come
    // from the best run, not from the last one above the starting score.
    f.scenario.scores = {{0, {0.4, 0.4}}, {1, {0.9, 0.9}}, {2, {0.6, 0.6}}};
    ASSERT_EQ(f.run({"-num_seeds", "4", "-optimize_for_class", "1", "-balance"}), 0);
    EXPECT_EQ(f.dir.read("val_unchanged.csv"), "unchanged val 1\n");
    EXPECT_EQ(f.dir.read("train_unchanged.csv"), "unchanged train 1\n");
    // The network's training data is kept in the unchanged copy; train.csv itself still holds the
    // text of the first build.
    EXPECT_EQ(f.dir.read("train.csv"), "first train\n");
    EXPECT_EQ(f.dir.read("model.pt"), "network of run 1\n");
    EXPECT_FALSE(f.has("run1_unchanged_train.csv"));
    // Every run's builder copies stay.
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(f.has("run" + std::to_string(i) + "_train_unchanged.csv"));
    const std::string d = f.dir.path().string();
    EXPECT_EQ(f.scenario.lines[1], "autosizing_thermal_NN " + d + "/run0.pt " + d + "/run0_train.csv " + d +
                                       "/run0_val.csv -optimize_for_class 1 -balance");
    EXPECT_EQ(f.scenario.lines[2],
              "train_pytorch_sigmoid " + d + "/run0.pt " + d + "/run0_train.csv " + d + "/run0_val.csv -O 1 -balance_batches");
    f.expect_clean_finish();
}

// The run's builders wrote a network and unchanged copies under the run's own names, and none of
// these may replace the first build's files when the run loses.
TEST(RigorCommand, NetworkWithoutWinnerLeavesItsFiles) {
    Folder f(model::PTMODEL, 0.5, 0.5);
    f.scenario.scores = {{0, {0.4, 0.4}}};
    ASSERT_EQ(f.run({"-num_seeds", "2"}), 0);
    EXPECT_EQ(f.dir.read("val_unchanged.csv"), "first unchanged val\n");
    EXPECT_EQ(f.dir.read("model.pt"), "first model\n");
}

// A threshold classifier's first build whose stored validation accuracy 0.9 is wrong: rescored on
// val.csv it is 0.5 (energy 3 lies in interval 0, label 1, right; energy 7 in interval 1, label 0,
// wrong). Each run's single cut at 0 labels every row right, whatever its shuffle put into
// validation, so a run scoring {0.5, any} wins.
void first_threshold_build(Folder& f) {
    f.dir.write("val.csv", "1.0,2.0,1.0\n3.0,4.0,1.0\n");
    model::OKTModel s(f.dir.file("model.okt"));
    // The state is loaded before it is changed, so the accuracies and the split written by the
    // Folder are kept.
    s.load();
    s.energy_thresholds = core::Value::list({core::Value(2.5), core::Value(5.0)});
    s.start_label = 1;
    s.default_label = 0;
    s.save();
    // The energies are 2, 4, -2 and -4, and their sign gives the class.
    f.dir.write("clean.csv", "1.0,1.0,1.0\n2.0,2.0,1.0\n-1.0,-1.0,0.0\n-2.0,-2.0,0.0\n");
    f.scenario.dt_cuts = {0.0};
}

TEST(RigorCommand, ThresholdClassifiersAreScoredOnTheirValidationFiles) {
    Folder f(model::ECMODEL, 0.5, 0.9);
    first_threshold_build(f);
    // The second number would be the validation accuracy, but the fake threshold builder does not
    // store it. Run 0 scores 0.5 * 0.75 + 1.0 * 0.25 = 0.625 against 0.5 and wins.
    f.scenario.scores = {{0, {0.5, 0.0}}};
    ASSERT_EQ(f.run({"-num_seeds", "2"}), 0);
    // The stored 0.9 would have given 0.5 * 0.75 + 0.9 * 0.25 = 0.6, so 0.5 proves that the first
    // build was scored again.
    EXPECT_EQ(f.count("Initial Best Acc: 0.5"), 1u);
    EXPECT_EQ(f.summary(), (std::vector<std::string>{" 50.0                        50.0",
                                                     " 50.0                        100.0"}));
    // The winner's classifier file replaces the first one, and its state names that file.
    const model::OKTModel s = f.state();
    EXPECT_DOUBLE_EQ(s.val_accuracy.as_float(), 1.0);
    EXPECT_EQ(s.model.as_str(), f.dir.file("model.pt"));
    EXPECT_EQ(f.dir.read("model.pt"), "classifier of run 0\n");
    f.expect_clean_finish();
}

// Without rows the share of right answers would be 0 / 0. It counts as 0 instead, and only the
// training part is left: 0.8 * 0.75, which prints as 0.6000000000000001 in doubles.
TEST(RigorCommand, AnEmptyValidationFileScoresZero) {
    Folder f(model::ECMODEL, 0.8, 0.9);
    f.dir.write("val.csv", "");
    {
        model::OKTModel s(f.dir.file("model.okt"));
        s.load();
        s.energy_thresholds = core::Value::list({core::Value(2.5)});
        s.start_label = 1;
        s.default_label = 0;
        s.save();
    }
    // One seed is enough, as the first build is scored again even if no run follows.
    ASSERT_EQ(f.run({"-num_seeds", "1"}), 0);
    EXPECT_EQ(f.count("Initial Best Acc: 0.6000000000000001"), 1u);
    EXPECT_EQ(f.summary(), (std::vector<std::string>{" 80.0                        0.0"}));
}

// Ends the build at different points and checks that the folder holds one whole candidate, either
// the first build or the best run so far, and never a mixture. A failure gives -1 and one line in
// the log; a stop gives kStopped and no such line.
TEST(RigorCommand, AFailedOrStoppedBuildKeepsTheBestCandidateWhole) {
    struct Case {
        const char* what;
        int kind;
        bool split_writes_state;
        std::optional<int> failing_build, stopping_build;
        int status;
        std::optional<int> kept;  // the run whose model stays; none: the first build's
    } cases[] = {
        {"neither split nor builder records a state, so the reload fails", model::XGBMODEL, false, 0, {}, -1, {}},
        {"the builder fails after the split's fresh state", model::ECMODEL, true, 0, {}, -1, {}},
        {"a builder fails after a win", model::ECMODEL, true, 1, {}, -1, 0},
        {"a stop after a win", model::ECMODEL, true, {}, 1, kStopped, 0},
        {"a stop before any win", model::XGBMODEL, true, {}, 0, kStopped, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Folder f(c.kind, 0.5, 0.5);
        if (c.kind == model::ECMODEL) first_threshold_build(f);
        const std::string first_state = f.dir.read("model.okt");
        f.scenario.split_writes_state = c.split_writes_state;
        f.scenario.failing_build = c.failing_build;
        f.scenario.stopping_build = c.stopping_build;
        // A threshold run scores 0.625 and beats the first build. Run 1 would only equal run 0, so
        // run 0 is the one to keep when run 1 fails or stops.
        f.scenario.scores = {{0, {0.5, 0.0}}, {1, {0.5, 0.0}}, {2, {0.5, 0.0}}};
        EXPECT_EQ(f.run({"-num_seeds", "4"}), c.status);
        EXPECT_EQ(f.count("Processing ended due to: "), c.status == -1 ? 1u : 0u);
        if (c.kept) {
            // The winner's state, classifier file and split files, the state naming the file.
            const model::OKTModel s = f.state();
            EXPECT_DOUBLE_EQ(s.val_accuracy.as_float(), 1.0);
            EXPECT_EQ(s.model.as_str(), f.dir.file("model.pt"));
            EXPECT_EQ(f.dir.read("model.pt"), "classifier of run " + std::to_string(*c.kept) + "\n");
            // The validation file has to come from the same run as the classifier, or the stored
            // accuracy would not fit the data beside it.
            EXPECT_EQ(f.dir.read("val.csv"), f.scenario.vals[static_cast<std::size_t>(*c.kept)]);
        } else {
            EXPECT_EQ(f.dir.read("model.okt"), first_state);
            EXPECT_EQ(f.dir.read("model.pt"), "first model\n");
        }
        f.expect_no_build_files();
    }
}

// A missing state ends with -1 and leaves no best.okt behind. A bad option value gives status 2
// with nothing on the output stream, while -h prints the usage there and gives 0.
TEST(RigorCommand, FailuresAndUsage) {
    Folder f(model::XGBMODEL, 0.5, 0.5);
    fs::remove(f.dir.file("model.okt"));
    EXPECT_EQ(f.run({}), -1);
    EXPECT_FALSE(f.has("best.okt"));
    EXPECT_EQ(f.run({"-num_seeds", "x"}), 2);
    EXPECT_EQ(f.out, "");
    EXPECT_EQ(f.run({"-h"}), 0);
    EXPECT_NE(f.out.find("Build and Train PyTorch model generated by Ostrelle(tm)"), std::string::npos);
}

}  // namespace
}  // namespace quvenor::rigor
