/*
 * Checks the train/validation split both by direct calls in this process and by running the
 * command in temporary folders. The direct tests seed the shared random generator before each
 * split, because the split draws its row order from it. The command tests judge a run by its exit
 * status, its output streams, the files it leaves and the fields in model.okt. Expected files come
 * from numpy_split, which works the split out again in Python. A run can rewrite its input table
 * in place, so a test that needs the earlier text saves it or writes it again.
 */
#include "backend/selection/trainval_split.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <thread>
#include <vector>

#include <sys/wait.h>

#include "backend/capacity/engine.hpp"
#include "backend/capacity/labels.hpp"
#include "backend/selection/commands.hpp"
#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "core/process.hpp"
#include "core/pytext.hpp"
#include "core/rng.hpp"
#include "support/ostrelle.hpp"
#include "support/processors.hpp"
#include "support/python_oracle.hpp"
#include "support/temp_dir.hpp"

namespace quvenor::selection {
namespace {

using quvenor::testing::ostrelle;
using core::files::read_file;

// Parses the state file anew on each call, so the fields are those of the latest run that wrote
// one in this folder.
core::Value state_fields(const quvenor::testing::TempDir& dir) {
    return core::json::parse(read_file(dir.path() / "model.okt"))["fields"];
}

// The files numpy's legacy generator picks: seed(0), one permutation of the rows, then per class
// in ascending label order seed-once shuffles and the first max(1, int(0.1 * j * m)) rows.
const char* const NUMPY_SPLIT = R"(
import sys, numpy as np
a = np.loadtxt(sys.argv[1], delimiter=',', ndmin=2); j = float(sys.argv[2])
np.random.seed(0); s = a[np.random.permutation(len(a))]
np.random.seed(0); tr = []; va = []
for l in np.unique(s[:, -1]):
    c = s[s[:, -1] == l]; c = c[np.random.permutation(len(c))]; n = max(1, int((0.1 * j) * len(c)))
    tr += [c[:n]]; va += [c[n:]]
text = lambda parts: ''.join(','.join(repr(float(x)) for x in row) + '\n' for row in np.concatenate(parts))
print(text(tr) + '|' + text(va), end='')
)";

// Returns the training text and then the validation text. The share j is in tenths, so 50 percent
// is 5.0. The numbers come out as Python's repr of a float, which lets callers compare whole files
// as text.
std::pair<std::string, std::string> numpy_split(const std::string& path, double j) {
    // The empty first entry of sys.argv stands where a script name would be, so the path lands at
    // index 1 and the share at index 2, where the script reads them. The path goes into a
    // single-quoted Python string and so must hold no quote.
    const std::string out =
        quvenor::testing::python("import sys; sys.argv = ['', '" + path + "', '" + std::to_string(j) + "']\n" + NUMPY_SPLIT);
    // Number text has no bar, so the first one found is the divider the script prints between the
    // two parts.
    const auto bar = out.find('|');
    return {out.substr(0, bar), out.substr(bar + 1)};
}

// The five differences belong to the shares 5 to 9 in that order. In the first case shares 6 and 9
// tie at 0 and 9 wins; in the second all tie and 9 wins again; in the last the smallest value, 1,
// is at index 0, which is share 5.
TEST(SplitShare, SmallestDifferenceAndLargestShareWin) {
    EXPECT_EQ(choose_split_share({16, 0, 16, 32, 0}), 9);
    EXPECT_EQ(choose_split_share({3, 3, 3, 3, 3}), 9);
    EXPECT_EQ(choose_split_share({1, 4, 2, 3, 5}), 5);
}

// A class with one row gives it to training, since the training count is at least 1, and has none
// left for validation.
TEST(SplitShare, ClassesWithASingleRow) {
    core::csv::Table ten_and_one;
    ten_and_one.cols = 2;
    // Ten rows of class 0 and one of class 1. With the lone row in training, validation holds
    // class 0 alone, and the split must throw.
    for (int r = 0; r < 11; ++r) ten_and_one.data.insert(ten_and_one.data.end(), {r * 1.5, r < 10 ? 0.0 : 1.0});
    ten_and_one.rows = 11;
    core::rng::seed(0);
    EXPECT_THROW(multicapacity_based_train_val_split(ten_and_one), core::Error);

    core::csv::Table three = ten_and_one;
    // Ten rows of a third class leave validation with classes 0 and 2, so the same lone row no
    // longer stops the split.
    for (int r = 0; r < 10; ++r) three.data.insert(three.data.end(), {r * 0.7, 2.0});
    three.rows += 10;
    core::rng::seed(0);
    const auto split = multicapacity_based_train_val_split(three);
    EXPECT_EQ(split.train.size() + split.validation.size(), 21u);
    // The parts are row numbers into the table as passed in, not into a shuffled copy. Parts are
    // joined in ascending label order, so the first validation row belongs to class 0.
    EXPECT_EQ(three.at(split.validation.front(), 1), 0.0);
    EXPECT_EQ(split.train_result.numpoints, static_cast<std::int64_t>(split.train.size()));
}

// The shares measured side by side give the share, the parts, the training result and the
// generator's state that Part of the split's steps give one after another: each share's class
// split of a shuffled copy of the rows, both copies measured, and the chosen share split again.
TEST(SplitShare, SideBySideEqualsOneShareAfterAnother) {
    core::csv::Table table;
    table.cols = 5;
    core::rng::seed(3);
    auto& rng = core::rng::global();
    // The row count is itself the loop counter, so it agrees with the data once the loop ends.
    for (table.rows = 0; table.rows < 3000; ++table.rows) {
        double lean = 0.0;
        for (int c = 0; c < 4; ++c) {
            // Features are multiples of a quarter from 0 to 5, so values repeat often among the
            // 3000 rows.
            table.data.push_back(std::round(rng.random_sample() * 20.0) / 4.0);
            lean += c < 2 ? table.data.back() : 0.0;
        }
        // About a fifth of the labels are random; the others follow the sum of the first two
        // features. That sum is at most 10, and 10 / 3.4 is 2.94, so labels stay within 0, 1 and
        // 2. A sum of 7 gives 2.
        table.data.push_back(rng.random_sample() < 0.2 ? std::floor(rng.random_sample() * 3.0) : std::floor(lean / 3.4));
    }
    const auto classes = [](const core::csv::Table& part) {
        return static_cast<int>(capacity::unique(capacity::label_column(part)).size());
    };
    core::rng::seed(0);
    // The row order must be the first draw after seeding, as in the split under test. Another draw
    // before it would change both parts.
    const auto permutation = rng.permutation(table.rows);
    const core::csv::Table shuffled =
        capacity::take_rows(table, std::vector<std::size_t>(permutation.begin(), permutation.end()));
    std::vector<capacity::CapacityResult> train_results;
    std::array<std::int64_t, 5> differences{};
    for (int j = 5; j <= 9; ++j) {
        auto [train, validation] = capacity::safe_class_split(shuffled, j);
        train_results.push_back(capacity::multiclasscapreq_np_fast(train, classes(train)));
        // Share j is kept at index j - 5, the order choose_split_share expects. The same offset
        // finds the chosen share's training result below.
        differences[static_cast<std::size_t>(j - 5)] = std::llabs(
            train_results.back().capacity - capacity::multiclasscapreq_np_fast(validation, classes(validation)).capacity);
    }
    const int share = choose_split_share(differences);
    const auto [train, validation] = capacity::safe_class_split(shuffled, share);
    // Taken right after the chosen share is split again, this draw is a probe of the generator's
    // state. The split under test must leave the generator where its next draw is equal.
    const double next_draw = rng.random_sample();
    // Share 9 is also the answer when all differences tie, so a table that gave 9 would not show
    // that the measurements decided the choice.
    ASSERT_NE(share, 9) << "a table whose shares differ is wanted";

    core::rng::seed(0);
    const TrainValSplit split = multicapacity_based_train_val_split(table);
    EXPECT_EQ(capacity::take_rows(table, split.train).data, train.data);
    EXPECT_EQ(capacity::take_rows(table, split.validation).data, validation.data);
    // Comparing the printed forms covers each value in the result at full precision and also tells
    // an integer from a float.
    EXPECT_EQ(core::py::repr(split.train_result.to_value()),
              core::py::repr(train_results[static_cast<std::size_t>(share - 5)].to_value()));
    EXPECT_EQ(rng.random_sample(), next_draw);
}

// Each test gets a new fixture object and with it a new folder, so a test may overwrite or damage
// t.csv without touching the next one.
class SplitCommand : public ::testing::Test {
protected:
    // Classes of 10 and 3 rows of whole numbers.
    void SetUp() override {
        std::string text;
        // The label is the last column: rows 0 to 9 are class 0 and rows 10 to 12 are class 1. The
        // numbers are written without a decimal point, which makes it visible when a run has
        // rewritten the table.
        for (int r = 0; r < 13; ++r) text += std::to_string(r * 3 % 7) + "," + std::to_string(r) + "," + (r < 10 ? "0" : "1") + "\n";
        dir.write("t.csv", text);
    }
    std::string file(const std::string& name) const { return read_file(dir.path() / name); }
    quvenor::testing::TempDir dir;
};

TEST_F(SplitCommand, ForcedShareMatchesNumpyAndRepeats) {
    const std::vector<std::string> args = {"split_trainval", "v.csv", "-inputfile", "t.csv", "-trainfile", "tr.csv",
                                           "-forcesplit", "50"};
    const auto r = ostrelle(args, {.cwd = dir.path()});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    // The run has put the table back with its numbers as floats. The first row, 0,0,0, becomes
    // eleven characters and a newline.
    EXPECT_EQ(file("t.csv").substr(0, 12), "0.0,0.0,0.0\n");
    const auto [train, validation] = numpy_split(dir.file("t.csv"), 5.0);
    EXPECT_EQ(file("tr.csv"), train);
    EXPECT_EQ(file("v.csv"), validation);
    // Half of the 10 rows is 5, and half of the 3 rows is 1.5, cut to 1. That makes 6 training
    // rows of 13, the 0.4615 checked below, and leaves 7 for validation.
    EXPECT_EQ(std::count(train.begin(), train.end(), '\n'), 6);
    const auto fields = state_fields(dir);
    EXPECT_EQ(core::py::repr(fields["train_perc"]), "0.46153846153846156");
    EXPECT_EQ(core::py::repr(fields["test_perc"]), "0.5384615384615384");
    const auto& result = fields["train_capacity_result"];
    ASSERT_EQ(result.size(), 38u);
    // The printed form fixes the type as well as the value: -1 has to be an integer and 100.0 a
    // float.
    EXPECT_EQ(core::py::repr(result.as_list()[23]), "-1");
    EXPECT_EQ(core::py::repr(result.as_list()[25]), "100.0");

    // The second run reads the table the first one rewrote, so equal files also show that the
    // change to floats does not alter the split.
    ASSERT_EQ(ostrelle(args, {.cwd = dir.path()}).exit_status, 0);
    EXPECT_EQ(file("tr.csv"), train);
    EXPECT_EQ(file("v.csv"), validation);
}

// The runs share one folder and follow each other, so those after the first read the table already
// rewritten as floats.
TEST_F(SplitCommand, Modes) {
    std::string as_floats;
    {
        // With -riskoverfit both outputs are the whole table, and the forced share of 70 does not
        // reduce either.
        const auto r = ostrelle({"split_trainval", "v.csv", "-inputfile", "t.csv", "-trainfile", "tr.csv", "-riskoverfit",
                                 "-forcesplit", "70"}, {.cwd = dir.path()});
        ASSERT_EQ(r.exit_status, 0) << r.err;
        as_floats = file("t.csv");
        EXPECT_EQ(file("tr.csv"), as_floats);
        EXPECT_EQ(file("v.csv"), as_floats);
        EXPECT_EQ(core::py::repr(state_fields(dir)["test_perc"]), "1.0");
    }
    {
        // A share of 100 leaves no validation rows, yet v.csv must still be written, as an empty
        // file in place of the previous run's.
        const auto r = ostrelle({"split_trainval", "v.csv", "-inputfile", "t.csv", "-trainfile", "tr.csv", "-forcesplit",
                                 "100"}, {.cwd = dir.path()});
        ASSERT_EQ(r.exit_status, 0) << r.err;
        EXPECT_EQ(file("v.csv"), "");
        EXPECT_EQ(core::py::repr(state_fields(dir)["train_perc"]), "1.0");
        EXPECT_EQ(core::py::repr(state_fields(dir)["test_perc"]), "0.0");
    }
    // A share of zero or less still trains on one row per class. For -5, int(-0.05 * 10) is 0 and
    // the minimum lifts it to 1. Two classes give 2 training rows and leave 11 of the 13.
    for (const char* share : {"0", "-5"}) {
        const auto r = ostrelle({"split_trainval", "v.csv", "-inputfile", "t.csv", "-forcesplit", share},
                                {.cwd = dir.path()});
        ASSERT_EQ(r.exit_status, 0) << r.err;
        EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 2) << share;  // training rows on stdout
        const std::string validation = file("v.csv");
        EXPECT_EQ(std::count(validation.begin(), validation.end(), '\n'), 11);
    }
}

TEST_F(SplitCommand, LabelsAndNumberForms) {
    // The distinct labels 1, 3 and 7 are renumbered 0, 1 and 2 in ascending order, not in order of
    // appearance. The numbers take Python's float form, so 0.00001 becomes 1e-05.
    dir.write("t.csv", "0.00001,3\n1e16,1\n2,3\n4,7\n");
    ASSERT_EQ(ostrelle({"split_trainval", "v.csv", "-inputfile", "t.csv", "-riskoverfit"},
                       {.cwd = dir.path()}).exit_status, 0);
    EXPECT_EQ(file("t.csv"), "1e-05,1.0\n1e+16,0.0\n2.0,1.0\n4.0,2.0\n");
    // The first run replaced the labels in the file, so the original text has to be written again.
    // With --cleanfile the labels keep their values, while the numbers are still rewritten as
    // floats.
    dir.write("t.csv", "0.00001,3\n1e16,1\n2,3\n4,7\n");
    ASSERT_EQ(ostrelle({"split_trainval", "v.csv", "-inputfile", "t.csv", "-riskoverfit", "--cleanfile"},
                       {.cwd = dir.path()}).exit_status, 0);
    EXPECT_EQ(file("t.csv"), "1e-05,3.0\n1e+16,1.0\n2.0,3.0\n4.0,7.0\n");
}

TEST_F(SplitCommand, Failures) {
    // The only row of class 1 goes to training and validation is left with one class. The run
    // fails with status 255, which is how -1 looks in the eight bits of an exit status, but the
    // table has been rewritten by then.
    dir.write("t.csv", "1,0\n2,0\n3,0\n4,0\n5,1\n");
    auto r = ostrelle({"split_trainval", "v.csv", "-inputfile", "t.csv", "-trainfile", "tr.csv"}, {.cwd = dir.path()});
    EXPECT_EQ(r.exit_status, 255);
    EXPECT_NE(r.err.find("Processing ended due to: "), std::string::npos) << r.err;
    EXPECT_EQ(file("t.csv"), "1.0,0.0\n2.0,0.0\n3.0,0.0\n4.0,0.0\n5.0,1.0\n");

    // A table of a single row fails earlier, before the rewrite, so its text must stay exactly as
    // it was.
    dir.write("t.csv", "1,0\n");
    r = ostrelle({"split_trainval", "v.csv", "-inputfile", "t.csv"}, {.cwd = dir.path()});
    EXPECT_EQ(r.exit_status, 255);
    EXPECT_EQ(file("t.csv"), "1,0\n");
    // A share that is not a number and a missing -inputfile are usage errors with status 2,
    // distinct from the 255 of a split that started and failed.
    EXPECT_EQ(ostrelle({"split_trainval", "v.csv", "-inputfile", "t.csv", "-forcesplit", "x"},
                       {.cwd = dir.path()}).exit_status, 2);
    EXPECT_EQ(ostrelle({"split_trainval", "v.csv"}, {.cwd = dir.path()}).exit_status, 2);
    const auto help = ostrelle({"split_trainval", "-h"}, {.cwd = dir.path()});
    EXPECT_EQ(help.exit_status, 0);
    EXPECT_NE(help.out.find("50 for 50% 60 for 60%..."), std::string::npos) << help.out;
}

// The command's own console handler passes its error records to standard error, the final one
// of the failure path included: each appears in the log's layout and then bare.
TEST_F(SplitCommand, FailureRecordsReachTheConsoleTwice) {
    const auto r = ostrelle({"split_trainval", "v.csv", "-inputfile", "nosuch.csv"}, {.cwd = dir.path()});
    EXPECT_EQ(r.exit_status, 255);
    const std::string ended = "Processing ended due to: [Errno 2] No such file or directory: 'nosuch.csv'\n";
    // The whole error stream is compared, so a further line or a different order of the two forms
    // fails the test.
    EXPECT_EQ(r.err, "ERROR:root:" + ended + ended);
}

TEST_F(SplitCommand, OneFileInTwoRolesIsRefusedBeforeAnythingIsWritten) {
    // Kept as raw text with whole numbers, so the later comparison also catches a table that was
    // merely rewritten as floats.
    const std::string table = file("t.csv");
    std::filesystem::create_directories(dir.path() / "sub");
    // A hard link has a path of its own that resolves to nothing else, so comparing paths cannot
    // reveal it; only the identity of the file on disk can. The symbolic link and the sub/..
    // spellings do resolve to a common path.
    std::filesystem::create_hard_link(dir.path() / "t.csv", dir.path() / "hard.csv");
    std::filesystem::create_symlink(dir.path() / "t.csv", dir.path() / "sub" / "link.csv");
    const std::string same = "Processing ended due to: ";
    // The first argument of each case is the validation file. The refusal quotes the later of the
    // two roles as the caller spelled it. Where v.csv is named twice it does not exist yet, so
    // those cases must be caught without a file to look at.
    const struct {
        std::vector<std::string> args;
        std::string refusal;
    } cases[] = {
        {{"v.csv", "-trainfile", "v.csv"}, "the validation file and the training file are the same file: 'v.csv'"},
        {{"t.csv", "-trainfile", "tr.csv"}, "the input file and the validation file are the same file: 't.csv'"},
        {{"v.csv", "-trainfile", "sub/../t.csv"}, "the input file and the training file are the same file: 'sub/../t.csv'"},
        {{"v.csv", "-trainfile", dir.file("t.csv")}, "the input file and the training file are the same file: '" + dir.file("t.csv") + "'"},
        {{"hard.csv", "-trainfile", "tr.csv"}, "the input file and the validation file are the same file: 'hard.csv'"},
        {{"v.csv", "-trainfile", "sub/link.csv"}, "the input file and the training file are the same file: 'sub/link.csv'"},
        {{"sub/../v.csv", "-trainfile", "v.csv"}, "the validation file and the training file are the same file: 'v.csv'"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"split_trainval", "-inputfile", "t.csv"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const auto r = ostrelle(args, {.cwd = dir.path()});
        EXPECT_EQ(r.exit_status, 255) << c.refusal;
        EXPECT_NE(r.err.find(same + c.refusal + "\n"), std::string::npos) << r.err;
        EXPECT_EQ(file("t.csv"), table);
        // The folder is shared by all cases, so a file left by one refused run would also show up
        // in the cases after it.
        for (const char* name : {"v.csv", "tr.csv", "model.okt"}) EXPECT_FALSE(std::filesystem::exists(dir.path() / name)) << name;
    }
    // An output that cannot be written fails the split before the state file records it.
    const auto r = ostrelle({"split_trainval", "v.csv", "-inputfile", "t.csv", "-trainfile", "nosuch/tr.csv", "-forcesplit", "50"},
                            {.cwd = dir.path()});
    EXPECT_EQ(r.exit_status, 255);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "model.okt"));
}

// Ctrl-C or SIGTERM at any moment of a split: the command unwinds at its next step and the
// process ends by the signal (or had ended), and no file it was writing beside the table (hidden
// until put in place) is left. The signals come at eight moments spread over a split's time.
TEST(SplitCommandDefault, AStopSignalLeavesNoHiddenFileBesideTheTable) {
    quvenor::testing::TempDir dir;
    const std::filesystem::path folder = dir.path() / "w";
    // A folder of its own holds just the table and what the runs leave, so the scan for hidden
    // names at the end meets nothing else.
    std::filesystem::create_directory(folder);
    quvenor::testing::python(R"(
import numpy as np
rs = np.random.RandomState(2)
t = np.column_stack([rs.random_sample((300000, 8)), rs.randint(0, 4, 300000)])
np.savetxt(')" + (folder / "t.csv").string() + R"(', t, delimiter=',', fmt='%s'))");
    const std::vector<std::string> args = {quvenor::testing::OSTRELLE, "split_trainval", (folder / "v.csv").string(),
                                           "-inputfile", (folder / "t.csv").string(), "-trainfile",
                                           (folder / "tr.csv").string()};
    const core::process::StartOptions options{.env = std::map<std::string, std::string>{{"PATH", "/usr/bin:/bin"}},
                                              .output_file = ""};
    // An undisturbed run is timed first and must succeed. Its length is the scale for the moments
    // at which the signals are sent.
    const auto started = std::chrono::steady_clock::now();
    int status = 0;
    ::waitpid(core::process::start(args, options), &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    const auto whole = std::chrono::steady_clock::now() - started;
    for (int k = 0; k < 8; ++k) {
        const int signum = k % 2 ? SIGTERM : SIGINT;
        SCOPED_TRACE(k);
        // Clears the previous round's outputs. An interrupted run may not have produced them, and
        // remove accepts a missing file without throwing.
        for (const char* part : {"v.csv", "tr.csv", "model.okt"}) std::filesystem::remove(folder / part);
        const int pid = core::process::start(args, options);
        // Round k waits k eighths of the measured time: with a run of 2 seconds, round 3 sends
        // SIGTERM after 0.75 seconds. The child is not reaped until the wait below, so its process
        // number cannot pass to another process before the signal is sent.
        std::this_thread::sleep_for(whole * k / 8);
        ::kill(pid, signum);
        ::waitpid(pid, &status, 0);
        // A normal exit with status 0 is accepted because the run may finish before its signal
        // arrives. Any other status, or death by a different signal, fails the round.
        EXPECT_TRUE((WIFSIGNALED(status) && WTERMSIG(status) == signum) || (WIFEXITED(status) && WEXITSTATUS(status) == 0))
            << status;
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            EXPECT_NE(entry.path().filename().string().front(), '.') << entry.path();
    }
}

// Labels drawn independently of the features give the split no pattern to learn, and the command,
// left to choose, must settle on half.
TEST(SplitCommandDefault, HalvesAStructurelessTable) {
    quvenor::testing::TempDir dir;
    quvenor::testing::python(R"(
import numpy as np
rs = np.random.RandomState(0)
t = np.column_stack([rs.random_sample((10000, 10)), rs.randint(0, 5, 10000)])
np.savetxt(')" + dir.file("t.csv") + R"(', t, delimiter=',', fmt='%s'))");
    const auto r = ostrelle({"split_trainval", "v.csv", "-inputfile", "t.csv", "-trainfile", "tr.csv"},
                            {.cwd = dir.path()});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    const double share = state_fields(dir)["train_perc"].as_float();
    // Cutting each class to whole rows loses less than one row per class, under 5 of 10000 rows in
    // all, so the share falls well inside these bounds.
    EXPECT_GE(share, 0.49);
    EXPECT_LE(share, 0.51);
    const auto [train, validation] = numpy_split(dir.file("t.csv"), 5.0);
    EXPECT_EQ(read_file(dir.path() / "tr.csv"), train);
    EXPECT_EQ(read_file(dir.path() / "v.csv"), validation);
}

// The table read by pieces, the rows split and measured, the files written side by side: the
// same files and model state on one, two and all processors.
TEST(SplitCommandDefault, SameFilesOnAnyProcessors) {
    quvenor::testing::TempDir dir;
    quvenor::testing::python(R"(
import numpy as np
rs = np.random.RandomState(1)
t = np.column_stack([rs.random_sample((30000, 12)), rs.randint(0, 3, 30000)])
t = t[np.argsort(t[:, 0] > 0.5, kind='stable')]
np.savetxt(')" + dir.file("input.csv") + R"(', t, delimiter=',', fmt='%s'))");
    // The table is kept in memory and written out as t.csv for each round, because a run rewrites
    // the file it reads.
    const std::string input = read_file(dir.path() / "input.csv");
    std::string first;
    for (const std::size_t processors : {1, 2, 0}) {
        SCOPED_TRACE("processors " + std::to_string(processors));
        dir.write("t.csv", input);
        // Without this, a state file from the round before could pass for one that the current run
        // failed to write.
        std::filesystem::remove(dir.path() / "model.okt");
        quvenor::testing::on_processors(processors, [&] {
            const auto r = ostrelle({"split_trainval", "v.csv", "-inputfile", "t.csv", "-trainfile", "tr.csv"},
                                    {.cwd = dir.path()});
            // A failed assertion here returns from the lambda only, so the loop goes on to compare
            // the files and to try the other processor counts.
            ASSERT_EQ(r.exit_status, 0) << r.err;
        });
        const std::string files = read_file(dir.path() / "t.csv") + "|" + read_file(dir.path() / "v.csv") + "|" +
                                  read_file(dir.path() / "tr.csv") + "|" + read_file(dir.path() / "model.okt");
        // The first round supplies the reference and matches itself; the later two rounds do the
        // real comparing.
        if (first.empty()) first = files;
        // A plain comparison keeps a failure from printing the full text of four files, two of
        // them holding 30000 rows between them and one the whole table.
        EXPECT_TRUE(files == first);
    }
}

}  // namespace
}  // namespace quvenor::selection
