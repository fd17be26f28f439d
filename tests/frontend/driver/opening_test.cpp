// The run's opening on its own: option adjustments of the set-up, the recorded command of a
// LOGIN, and the two output names with their refusals and questions.
#include <gtest/gtest.h>

#include <optional>

#include "core/errors.hpp"
#include "core/pytext.hpp"
#include "frontend/args_build.hpp"
#include "frontend/args_report.hpp"
#include "frontend/args_table.hpp"
#include "frontend/driver/steps.hpp"
#include "frontend/interrupts.hpp"
#include "runreport/run_report.hpp"
#include "runreport/session.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace quvenor::frontend::driver {
namespace {

using testing::InFolder;
using testing::TempDir;

// Runs the driver's opening steps, set_up and settle_output, directly on a DriverRun and checks
// what they leave in its option groups, its output names and the run report. The report is reached
// through free functions, not through the run, so each table row makes a FreshRunReport before its
// DriverRun; otherwise values and messages of one row could reach the next. A refusal arrives as a
// core::ExitRequest, which status_of turns into a number that a table can hold.
class DriverSpineOpening : public ::testing::Test {
protected:
    DriverSpineOpening() : in_(dir_.path()) {
        platform_.canExe = [] { return false; };
        platform_.canLocal = [] { return true; };
    }
    ~DriverSpineOpening() override { interrupts::reset(); }

    // The step's ending status, -1 when it returned.
    template <typename Step>
    static int status_of(Step step) {
        // Any other exception passes through and fails the test. The mark -1 cannot be mistaken
        // for a refusal here, since the expected statuses are 45 to 48 and 57.
        try {
            step();
            return -1;
        } catch (const core::ExitRequest& request) {
            return request.status;
        }
    }

    // Declaration order matters: in_ is built from the path of dir_, so dir_ must come first, and
    // it is also destroyed last.
    TempDir dir_;
    InFolder in_;
    Platform platform_;
};

TEST_F(DriverSpineOpening, SetUpAdjustsSplitVerbosityJsonAndQuiet) {
    // A split of 100 becomes riskoverfit and leaves forcesplit at -1, as without -split, while 90
    // is kept as the number. Verbosity starts at 1 and two -v raise it to 3, but -q brings it to 0
    // in spite of them.
    struct Case {
        std::vector<std::string> args;
        bool riskoverfit;
        std::int64_t forcesplit;
        std::int64_t verbosity;
    } cases[] = {
        {{"t.csv", "-split", "100"}, true, -1, 1},
        {{"t.csv", "-split", "90"}, false, 90, 1},
        {{"t.csv", "-q", "-v", "-v"}, false, -1, 0},
        {{"t.csv", "-v", "-v"}, false, -1, 3},
    };
    for (const auto& c : cases) {
        const runreport::FreshRunReport report;
        DriverRun run(platform_);
        set_up(run, c.args);
        const std::string name = c.args.back();
        EXPECT_EQ(run.group<options::BuildOptions>().riskoverfit, c.riskoverfit) << name;
        EXPECT_EQ(run.group<options::BuildOptions>().forcesplit, c.forcesplit) << name;
        EXPECT_EQ(run.group<options::ReportOptions>().verbosity, c.verbosity) << name;
        // Both hold in all four rows, though one row passes -q and none a JSON option: the set-up
        // fills them in itself.
        EXPECT_TRUE(run.group<options::ReportOptions>().quiet);
        EXPECT_TRUE(run.group<options::ReportOptions>().json.has_value());
        EXPECT_EQ(runreport::get_session_value("compiled_as"), core::Value(" (local execution)"));
    }
}

TEST_F(DriverSpineOpening, SetUpStopsOnAFailedCheckBeforeTheSplitConversion) {
    const runreport::FreshRunReport report;
    DriverRun run(platform_);
    // The conversion would turn -split 100 into riskoverfit and leave no split to clash with
    // -nosplit, so the check has to see the options as they were given.
    EXPECT_EQ(status_of([&] { set_up(run, {"t.csv", "-nosplit", "-split", "100"}); }), 57);
}

TEST_F(DriverSpineOpening, ALoginPasswordIsLeftOutOfTheRecordedCommandByItsPosition) {
    // What is dropped is the argument two places after the word LOGIN, in either letter case, and
    // not whatever equals it. So "same", "same" loses one of the two, and a "pw" given to -target
    // stays on either side of the LOGIN. Without a third word nothing is dropped, and login.csv is
    // an ordinary file name.
    struct Case {
        std::vector<std::string> args;
        const char* recorded;
    } cases[] = {
        {{"LOGIN", "me@x.org", "secret", "-v"}, "['LOGIN', 'me@x.org', '-v']"},
        {{"login", "same", "same"}, "['login', 'same']"},
        {{"-target", "pw", "LOGIN", "me", "pw"}, "['-target', 'pw', 'LOGIN', 'me']"},
        {{"LOGIN", "me", "pw", "-target", "pw"}, "['LOGIN', 'me', '-target', 'pw']"},
        {{"LOGIN", "me"}, "['LOGIN', 'me']"},
        {{"login.csv", "me", "pw"}, "['login.csv', 'me', 'pw']"},
    };
    for (const auto& c : cases) {
        const runreport::FreshRunReport report;
        DriverRun run(platform_);
        set_up(run, c.args);
        EXPECT_EQ(core::py::repr(runreport::get_command()), c.recorded);
    }
}

TEST_F(DriverSpineOpening, OutputNamesTheirRefusalsAndQuestions) {
    struct Case {
        const char* name;
        std::string output = "a.py";
        std::string language = "py";
        bool onnx = false;
        bool measureonly = false;
        std::vector<std::string> existing = {};
        std::vector<std::string> inputs = {};
        bool yes = false;
        // With -1 the step must return and both names below are compared; otherwise they are
        // ignored. Status 45 refuses an executable named .py, 46 a csv or an input as output, 47
        // an existing outputfile and 48 an existing final output. The -y option lifts 47 but not
        // the 46 for an input, and measureonly lets a csv or an existing input through.
        int status = -1;
        // The file the program or model goes to, while final_output is what the output option ends
        // as. For an executable my.model.bin they are my.model.py and my.model.bin: the last
        // extension alone is exchanged.
        std::string outputfile = "";
        std::string final_output = "";
    } cases[] = {
        {.name = "default", .outputfile = "a.py", .final_output = "a.py"},
        {.name = "executable by default", .language = "exe", .outputfile = "a.py", .final_output = "a.out"},
        {.name = "executable tool", .output = "tool", .language = "exe", .outputfile = "tool.py", .final_output = "tool"},
        {.name = "executable, last extension", .output = "my.model.bin", .language = "exe",
         .outputfile = "my.model.py", .final_output = "my.model.bin"},
        {.name = "executable ending in .py", .output = "tool.py", .language = "exe", .status = 45},
        {.name = "executable data.csv", .output = "data.csv", .language = "exe", .outputfile = "data.py",
         .final_output = "data.csv"},
        {.name = "onnx default", .onnx = true, .outputfile = "a.onnx", .final_output = "a.py"},
        {.name = "onnx named", .output = "net.onnx", .onnx = true, .outputfile = "net.onnx", .final_output = "net.onnx"},
        {.name = "onnx executable", .language = "exe", .onnx = true, .outputfile = "a.onnx", .final_output = "a.out"},
        {.name = "csv", .output = "out.csv", .status = 46},
        {.name = "csv without dot", .output = "xcsv", .status = 46},
        {.name = "csv in any letter case", .output = "x.CSV", .status = 46},
        {.name = "csv, measure only", .output = "out.csv", .measureonly = true, .outputfile = "out.csv",
         .final_output = "out.csv"},
        {.name = "existing output", .existing = {"a.py"}, .status = 47},
        {.name = "existing output, -y", .existing = {"a.py"}, .yes = true, .outputfile = "a.py", .final_output = "a.py"},
        {.name = "onnx, existing a.py", .onnx = true, .existing = {"a.py"}, .status = 48},
        {.name = "onnx, existing a.onnx first", .onnx = true, .existing = {"a.onnx", "a.py"}, .status = 47},
        {.name = "executable, existing a.out", .language = "exe", .existing = {"a.out"}, .status = 48},
        {.name = "existing folder", .existing = {"a.py/"}, .status = 47},
        {.name = "an input", .output = "./t.txt", .existing = {"t.txt"}, .inputs = {"t.txt"}, .yes = true, .status = 46},
        {.name = "an executable's program an input", .output = "t", .language = "exe", .existing = {"t.py"},
         .inputs = {"t.py"}, .yes = true, .status = 46},
        {.name = "an executable an input", .output = "t.bin", .language = "exe", .existing = {"t.bin"},
         .inputs = {"t.bin"}, .yes = true, .status = 46},
        {.name = "an input, measure only", .output = "t.txt", .measureonly = true, .existing = {"t.txt"},
         .inputs = {"t.txt"}, .outputfile = "t.txt", .final_output = "t.txt"},
    };
    for (const auto& c : cases) {
        const TempDir folder;
        const InFolder in(folder.path());
        const runreport::FreshRunReport report;
        for (const auto& name : c.existing) {
            // A trailing slash in the table asks for a folder of that name instead of a file.
            if (name.ends_with("/")) {
                std::filesystem::create_directory(folder.path() / name);
            } else {
                folder.write(name, "keep\n");
            }
        }
        DriverRun run(platform_);
        run.group<options::ReportOptions>().output = c.output;
        run.group<options::ReportOptions>().language = c.language;
        run.group<options::BuildOptions>().onnx = c.onnx;
        run.group<options::BuildOptions>().measureonly = c.measureonly;
        run.group<options::ReportOptions>().yes = c.yes;
        run.group<options::ReportOptions>().quiet = true;
        run.group<options::TableOptions>().input = c.inputs;
        run.args = {"t.csv"};
        EXPECT_EQ(status_of([&] { settle_output(run); }), c.status) << c.name;
        if (c.status == -1) {
            EXPECT_EQ(run.outputfile, c.outputfile) << c.name;
            EXPECT_EQ(run.group<options::ReportOptions>().output, c.final_output) << c.name;
            EXPECT_EQ(runreport::get_session_value("output_filename"), core::Value(c.final_output)) << c.name;
        } else {
            // An ASSERT, because the next line indexes the first message. A refusal leaves exactly
            // one message, whose level is the exit status.
            ASSERT_EQ(runreport::messages().size(), 1u) << c.name;
            EXPECT_EQ(runreport::messages()[0].level(), c.status) << c.name;
        }
        // Settling the names must not touch the disk: earlier files keep their content after a
        // refusal and also when -y accepts them.
        for (const auto& name : c.existing) {
            if (!name.ends_with("/")) {
                EXPECT_EQ(folder.read(name), "keep\n") << c.name;
            }
        }
    }
}

}  // namespace
}  // namespace quvenor::frontend::driver
