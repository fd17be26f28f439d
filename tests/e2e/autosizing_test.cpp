// The network builder run as a program: `ostrelle autosizing_thermal_NN MODEL TRAIN VAL`.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "core/files.hpp"
#include "core/process.hpp"
#include "e2e/autosizing_fixture.hpp"
#include "support/ostrelle.hpp"
#include "support/python_oracle.hpp"
#include "support/temp_dir.hpp"

namespace quvenor {
namespace {

namespace fs = std::filesystem;
using namespace testing::autosizing_fixture;

// Expected on standard output even when the run only shows help, rejects an option or finds a
// table missing, so it has to be printed before the options are parsed.
const std::string WARNING_LINE = "WARNING: USE THIS PROGRAM AT YOUR OWN RISK. IT OVERWRITES THE INPUT FILES.\n";

// Runs the builder with cwd as its current folder, which must already hold the W/ folder from
// write_fixture. The paths are relative, so messages show them as given here, whatever the
// temporary folder is called.
core::process::Result build(const fs::path& cwd, std::vector<std::string> extra = {},
                            std::map<std::string, std::string> env = {}) {
    std::vector<std::string> args = {"autosizing_thermal_NN", "W/model.pt", "W/train.csv", "W/val.csv"};
    args.insert(args.end(), extra.begin(), extra.end());
    return testing::ostrelle(args, {.cwd = cwd, .env = std::move(env)});
}

// Maps each file name to its bytes, so comparing two maps finds added, missing and changed files,
// whatever order the folder is listed in.
std::map<std::string, std::string> files_of(const fs::path& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(folder)) {
        files[entry.path().filename().string()] = core::files::read_file(entry.path());
    }
    return files;
}

// The build rewrites both tables in place and keeps their former rows in the _unchanged files,
// with each number written as a float. The first column's training values 100, 65536 and 70000
// become 0, 1 and 2 in rising order.
TEST(AutosizingProgram, FixtureBuildWritesThePreparedFilesStateAndNetwork) {
    testing::TempDir dir;
    write_fixture(dir);
    const auto run = build(dir.path());
    ASSERT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run.out, WARNING_LINE);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(dir.read("W/train_unchanged.csv"),
              "100.0,1.0,0.0\n65536.0,2.0,0.0\n70000.0,3.0,0.0\n100.0,4.0,0.0\n"
              "70000.0,5.0,1.0\n65536.0,6.0,1.0\n100.0,7.0,1.0\n70000.0,8.0,1.0\n");
    EXPECT_EQ(dir.read("W/val_unchanged.csv"), "80000.0,1.0,0.0\n100.0,2.0,1.0\n");
    EXPECT_EQ(dir.read("W/train.csv"),
              "0.0,1.0,0.0\n1.0,2.0,0.0\n2.0,3.0,0.0\n0.0,4.0,0.0\n"
              "2.0,5.0,1.0\n1.0,6.0,1.0\n0.0,7.0,1.0\n2.0,8.0,1.0\n");
    // 80000 does not occur in the training table and comes out as 2, the code of 70000.
    EXPECT_EQ(dir.read("W/val.csv"), "2.0,1.0,0.0\n0.0,2.0,1.0\n");

    const auto info = testing::ostrelle({"get_model_info", "W/model.okt"}, {.cwd = dir.path()});
    ASSERT_EQ(info.exit_status, 0) << info.err;
    // The info is printed as a Python dict, so Python parses it and picks three entries, which
    // leaves the test independent of the others.
    const std::string read_back = testing::python(
        "import ast, sys\n"
        "i = ast.literal_eval(sys.stdin.read())\n"
        "print(i['list_of_cols_to_normalize'], i['column_mappings'], i['pcatrue'])\n",
        info.out);
    EXPECT_EQ(read_back, "[0] [{100.0: 0, 65536.0: 1, 70000.0: 2}] False\n");

    // The tables have three columns, the last being the label, so the network takes two inputs.
    const auto print = testing::ostrelle({"printmodel_pt", "W/model.pt"}, {.cwd = dir.path()});
    EXPECT_EQ(print.exit_status, 0) << print.err;
    EXPECT_EQ(print.out, "Sequential(\n  (0): Linear(in_features=2, out_features=1, bias=True)\n)\n");
    const auto meter = testing::ostrelle({"model_meter_pt", "W/model.pt"}, {.cwd = dir.path()});
    EXPECT_EQ(meter.exit_status, 0) << meter.err;
}

// ZMKDEBUG=INFO sends the log to standard error, which stays empty in the build without it.
TEST(AutosizingProgram, InfoLogShowsTheProgressTableAndThePreparedDimension) {
    testing::TempDir dir;
    write_fixture(dir);
    const auto run = build(dir.path(), {}, {{"ZMKDEBUG", "INFO"}});
    ASSERT_EQ(run.exit_status, 0) << run.err;
    EXPECT_NE(run.err.find("\nINFO:root:Dimensionality after Automatic Preprocessing: 2\n"), std::string::npos);
    EXPECT_NE(run.err.find("\nINFO:root:# of Neurons     Trained Thus Far  |  Accuracy on Shown TrainSet  |  "
                           "Accuracy on Full TrainSet  |  Val Accuracy |  # of unlearned examples\n"),
              std::string::npos);
    // Every progress row reads back through Python's own format of the row.
    const std::string rows = testing::python(R"(
import re, sys
fmt = "{:33.0f}  |  {:24.2f}%   |  {:24.2f}%  |  {:10.2f}%  |  {:23.0f}"
rows = [l[len("INFO:root:"):] for l in sys.stdin.read().splitlines() if re.match(r"INFO:root: +\d+  \|", l)]
for row in rows:
    values = [float(v) for v in re.findall(r"[\d.]+", row)]
    assert fmt.format(*values) == row, row
print(len(rows))
)", run.err);
    // With no matching row the script's loop would check nothing and still succeed, so the count
    // must not be zero.
    EXPECT_NE(rows, "0\n");
    EXPECT_NE(run.err.find("\nINFO:root:Ending " + testing::OSTRELLE + "\n"), std::string::npos);
}

TEST(AutosizingProgram, HelpAndUsageErrorsWriteNothing) {
    testing::TempDir dir;
    write_fixture(dir);
    // Taken before both runs, so the single comparison at the end covers the help request and the
    // bad option together.
    const auto before = files_of(dir.path() / "W");

    const auto help = build(dir.path(), {"-h"});
    EXPECT_EQ(help.exit_status, 0);
    // rfind with position 0 matches at the start only, so this is a prefix check: the warning
    // comes first, then the usage text.
    EXPECT_EQ(help.out.rfind(WARNING_LINE + "usage: autosizing_thermal_NN [-h] [--json]", 0), 0u) << help.out;
    EXPECT_NE(help.out.find("\nTrain model piece by piece\n"), std::string::npos);

    const auto usage = build(dir.path(), {"-num_seeds", "x"});
    EXPECT_EQ(usage.exit_status, 2);
    EXPECT_EQ(usage.out, WARNING_LINE);
    EXPECT_NE(usage.err.find("argument -num_seeds: invalid int value: 'x'"), std::string::npos);
    EXPECT_EQ(files_of(dir.path() / "W"), before);
}

// The training table is overwritten by a build, so the case with only the validation table missing
// shows that both tables must be read before the first write.
TEST(AutosizingProgram, MissingTablesEndTheBuildWithNothingWritten) {
    testing::TempDir dir;
    write_fixture(dir);
    const auto before = files_of(dir.path() / "W");
    for (const auto& args : {std::vector<std::string>{"autosizing_thermal_NN", "W/model.pt", "W/none.csv", "W/val.csv"},
                             std::vector<std::string>{"autosizing_thermal_NN", "W/model.pt", "W/train.csv", "W/none.csv"}}) {
        // build() fixes the table names, so these runs call the program directly.
        const auto run = testing::ostrelle(args, {.cwd = dir.path()});
        EXPECT_EQ(run.exit_status, 255);
        EXPECT_EQ(run.out, WARNING_LINE);
        EXPECT_EQ(run.err.rfind("ERROR:root:Processing ended due to: [Errno 2] No such file or directory: 'W/none.csv'", 0),
                  0u)
            << run.err;
        EXPECT_EQ(files_of(dir.path() / "W"), before);
    }
}

// Each label is the sum of two yes-or-no conditions, giving classes 0, 1 and 2, and the fixed seed
// draws the same 240 rows every time.
TEST(AutosizingProgram, BuildsOnCopiesOfOneFolderAreByteIdenticalWhateverTheIgnoredOptions) {
    // Three classes, enough rows for a projection search and several hidden units.
    const std::string tables = testing::python(R"(
import numpy as np
rs = np.random.RandomState(7)
x = rs.randn(240, 9)
y = (x[:, 0] > 0.3).astype(int) + (x[:, 1] + x[:, 2] > 0.5).astype(int)
t = np.c_[x, y]
print("\n".join(",".join(repr(float(v)) for v in row) for row in t))
)");
    // Steps past 200 newlines, so the cut falls on the start of a row: 200 rows for training and
    // the remaining 40 for validation.
    const std::size_t cut = [&] {
        std::size_t pos = 0;
        for (int i = 0; i < 200; ++i) pos = tables.find('\n', pos) + 1;
        return pos;
    }();
    // A build changes its input tables, so a second one in the same folder would start from other
    // data. Each build therefore gets a fresh copy.
    testing::TempDir plain;
    testing::TempDir flagged;
    write_fixture(plain, tables.substr(0, cut), tables.substr(cut));
    write_fixture(flagged, tables.substr(0, cut), tables.substr(cut));
    ASSERT_EQ(build(plain.path()).exit_status, 0);
    const auto run = build(flagged.path(), {"--json", "--stop_cond", "-num_seeds", "5", "-optimize_for_class", "1"});
    ASSERT_EQ(run.exit_status, 0) << run.err;
    const auto files = files_of(plain.path() / "W");
    // The two tables, their two _unchanged copies, model.pt and model.okt.
    EXPECT_EQ(files.size(), 6u);
    // The folders differ in name and the builds run one after the other, so no absolute path or
    // clock time may get into these files.
    EXPECT_EQ(files, files_of(flagged.path() / "W"));
}

}  // namespace
}  // namespace quvenor
