// The input retrieval step on local files: the names it leaves for the run, the merged table,
// .gz inputs unpacked into the current folder, and the stops with status 49.
#include <gtest/gtest.h>


#include <algorithm>
#include <filesystem>
#include <functional>

#include "frontend/args_report.hpp"
#include "frontend/args_table.hpp"
#include "support/gzipped.hpp"
#include "core/errors.hpp"
#include "core/json.hpp"
#include "frontend/driver/no_terminal.hpp"
#include "frontend/driver/steps.hpp"
#include "runreport/run_report.hpp"
#include "runreport/session.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace quvenor::frontend::driver {
namespace {

namespace fs = std::filesystem;
using quvenor::testing::gzipped;

// Runs retrieve_inputs on local files in a fresh current folder and reads the outcome from the run
// state, the session and the folder itself. The retrieve helper sets the input words, calls the
// step and turns a stop into one line of status and message, so success and failure are compared
// the same way. The run state lives as long as the fixture, so a test that calls the step again
// empties inputfiles first. Questions about replacing a file end in an abort here unless the yes
// option is set.
class DriverInputs : public ::testing::Test {
protected:
    DriverInputs() : in_(dir_.path()), run_(platform_) {
        run_.group<options::ReportOptions>().quiet = true;
        run_.group<options::ReportOptions>().verbosity = 0;
    }

    // "" when the step returns, else "<status> <critical text>".
    std::string retrieve(std::vector<std::string> words) {
        // Only the input words are replaced; other options and the run's file lists stay as the
        // test or an earlier call left them.
        run_.group<options::TableOptions>().input = std::move(words);
        try {
            retrieve_inputs(run_);
        } catch (const core::ExitRequest& request) {
            // A stop is expected to leave its message last, and the message's level must equal the
            // exit status, which is checked for each stop that passes through here.
            const runreport::Message& last = runreport::messages().back();
            EXPECT_EQ(last.level(), request.status);
            return std::to_string(request.status) + " " + last.blurb();
        }
        return "";
    }

    std::vector<std::string> folder() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir_.path())) names.push_back(entry.path().filename().string());
        // Sorting makes the listing independent of the order in which the directory is read.
        std::sort(names.begin(), names.end());
        return names;
    }

    // The order of these members counts: in_ is built from the path of dir_ and run_ from
    // platform_.
    testing::TempDir dir_;
    testing::InFolder in_;
    runreport::FreshRunReport report_;
    NoTerminal no_terminal_;
    Platform platform_;
    DriverRun run_;
};

TEST_F(DriverInputs, OneFileIsTheTableAsItStands) {
    dir_.write("a.csv", "a,T\n1,x\n");
    EXPECT_EQ(retrieve({"a.csv"}), "");
    EXPECT_EQ(run_.inputfiles, std::vector<std::string>{"a.csv"});
    // A single input is used under its own name, so no merged table is written and the flag stays
    // off.
    EXPECT_EQ(run_.inputfile, "a.csv");
    EXPECT_FALSE(run_.wrote_mergedfiles);
    EXPECT_EQ(core::json::dumps(runreport::get_session_value("input_files")), R"(["a.csv"])");
    EXPECT_EQ(folder(), std::vector<std::string>{"a.csv"});
}

TEST_F(DriverInputs, SeveralFilesAreMergedWithoutBlankLinesAndLaterHeaders) {
    // The empty last line must vanish; otherwise it would end up between the rows of the two
    // files.
    dir_.write("a.csv", "a,T\n1,x\n\n");
    fs::create_directory(dir_.path() / "sub");
    // A line holding only spaces counts as blank too. The header "a,T" is dropped from this second
    // file, which leaves "2,y" to follow "1,x".
    dir_.write("sub/b.csv", "a,T\n  \n2,y\n");
    EXPECT_EQ(retrieve({"a.csv", "sub/b.csv"}), "");
    EXPECT_EQ(run_.inputfile, "mergedfiles.csv");
    EXPECT_TRUE(run_.wrote_mergedfiles);
    EXPECT_EQ(dir_.read("mergedfiles.csv"), "a,T\n1,x\n2,y\n");
}

TEST_F(DriverInputs, HeaderlessInputsKeepEveryFirstLine) {
    // Without a header the first line of each file is data, so dropping it from the later files
    // would lose the row "2,y".
    run_.group<options::TableOptions>().headerless = true;
    dir_.write("a.csv", "1,x\n");
    dir_.write("b.csv", "2,y\n");
    EXPECT_EQ(retrieve({"a.csv", "b.csv"}), "");
    EXPECT_EQ(dir_.read("mergedfiles.csv"), "1,x\n2,y\n");
}

TEST_F(DriverInputs, AnExistingMergedFileIsReplacedOnlyWhenAllowed) {
    dir_.write("a.csv", "a\n1\n");
    dir_.write("b.csv", "a\n2\n");
    dir_.write("mergedfiles.csv", "mine\n");
    EXPECT_EQ(retrieve({"a.csv", "b.csv"}), "49 Error: User abort (overwriting output file).");
    EXPECT_EQ(dir_.read("mergedfiles.csv"), "mine\n");
    // The flag must stay off after the abort: the guard deletes the merged table when it is set,
    // and this one is the user's.
    EXPECT_FALSE(run_.wrote_mergedfiles);

    // The list is emptied before the second try, so the names from the stopped call are not merged
    // again.
    run_.inputfiles.clear();
    run_.group<options::ReportOptions>().yes = true;
    EXPECT_EQ(retrieve({"a.csv", "b.csv"}), "");
    EXPECT_EQ(dir_.read("mergedfiles.csv"), "a\n1\n2\n");
}

// The files the run writes for itself are never one of its inputs, which stay as they were.
TEST_F(DriverInputs, TheRunsOwnFilesAreNeverAnInput) {
    // These are the names the run would write its cleaned table and its validation stub under.
    run_.files = {"clean1.csv", "stub1.py"};
    const struct {
        std::string input;
        std::string critical;
    } cases[] = {
        {"clean1.csv", "49 Error: cleaned table <clean1.csv> cannot be written, it is the input file clean1.csv. "
                       "Rename that input."},
        {"./stub1.py", "49 Error: validation stub <stub1.py> cannot be written, it is the input file ./stub1.py. "
                       "Rename that input."},
    };
    // The second case spells its path as ./stub1.py, so comparing the names as plain text would
    // miss that it is the same file. The message quotes the input the way the user wrote it.
    for (const auto& c : cases) {
        dir_.write(c.input, "a,T\n1,x\n");
        run_.inputfiles.clear();
        EXPECT_EQ(retrieve({c.input}), c.critical);
        EXPECT_EQ(dir_.read(c.input), "a,T\n1,x\n");
    }
}

TEST_F(DriverInputs, GzipInputsAreUnpackedIntoTheCurrentFolder) {
    fs::create_directory(dir_.path() / "sub");
    // Two compressed members in a row form one file, and both must be unpacked: the row "2,y"
    // comes from the second.
    dir_.write("sub/u.csv.gz", gzipped("a,T\n1,x\n") + gzipped("2,y\n"));
    dir_.write("table.gz", gzipped("a,T\n3,z\n"));
    EXPECT_EQ(retrieve({"sub/u.csv.gz", "table.gz"}), "");
    // The folder and the .gz ending are dropped, so sub/u.csv.gz becomes u.csv here and table.gz
    // becomes just table.
    EXPECT_EQ(run_.inputfiles, (std::vector<std::string>{"u.csv", "table"}));
    EXPECT_EQ(dir_.read("u.csv"), "a,T\n1,x\n2,y\n");
    // The merged table is built from the unpacked files; the header of the second one is left out
    // as for plain inputs.
    EXPECT_EQ(dir_.read("mergedfiles.csv"), "a,T\n1,x\n2,y\n3,z\n");
    // The session keeps the words as given, with their folder and ending, not the unpacked names.
    EXPECT_EQ(core::json::dumps(runreport::get_session_value("input_files")), R"(["sub/u.csv.gz", "table.gz"])");
}

TEST_F(DriverInputs, TheSameGzipTwiceIsUnpackedTwiceWhenAllowed) {
    dir_.write("u.csv.gz", gzipped("a\n1\n"));
    // The first pass creates u.csv, and the second pass over the same input then finds that name
    // taken and stops.
    EXPECT_EQ(retrieve({"u.csv.gz", "u.csv.gz"}), "49 Error: User abort (overwriting output file).");
    EXPECT_EQ(dir_.read("u.csv"), "a\n1\n");  // the first unpacking stays

    run_.inputfiles.clear();
    run_.group<options::ReportOptions>().yes = true;
    EXPECT_EQ(retrieve({"u.csv.gz", "u.csv.gz"}), "");
    // The name is listed twice, so the same input given twice is not reduced to one.
    EXPECT_EQ(run_.inputfiles, (std::vector<std::string>{"u.csv", "u.csv"}));
}

TEST_F(DriverInputs, StopsWithStatus49) {
    dir_.write("plain.csv.gz", "a,b\n1,2\n");
    // Keeping the first 12 bytes leaves the start of a real gzip file that breaks off before its
    // end marker.
    dir_.write("cut.csv.gz", gzipped("a,b\n1,2\n3,4\n").substr(0, 12));
    dir_.write("u.csv.gz", gzipped("a\n1\n"));
    dir_.write("u.csv", "mine\n");
    const struct {
        std::vector<std::string> words;
        std::string stop;
    } cases[] = {
        {{"nosuch.csv"}, "49 Error: File not found: nosuch.csv"},
        {{"LOGIN.csv", "nosuch.csv"}, "49 Error: File not found: LOGIN.csv"},
        {{"plain.csv.gz"}, "49 Error: Not a gzipped file (b'a,')"},
        {{"cut.csv.gz"}, "49 Error: Compressed file ended before the end-of-stream marker was reached"},
        {{"u.csv.gz"}, "49 Error: User abort (overwriting output file)."},
        {{"ftp://127.0.0.1/x.csv"}, "49 Error: URL cannot be opened: ftp://127.0.0.1/x.csv"},
    };
    for (const auto& c : cases) {
        // Each case starts with an empty list, so names from an earlier stop cannot affect it.
        run_.inputfiles.clear();
        EXPECT_EQ(retrieve(c.words), c.stop) << c.words.front();
    }
    EXPECT_EQ(dir_.read("u.csv"), "mine\n");
    // The folder holds just the four files written above: the broken archives left neither an
    // unpacked file nor a helper file behind.
    EXPECT_EQ(folder(), (std::vector<std::string>{"cut.csv.gz", "plain.csv.gz", "u.csv", "u.csv.gz"}));
}

}  // namespace
}  // namespace quvenor::frontend::driver
