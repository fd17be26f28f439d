/*
 * Checks run_wrapped from the outside: which exception leaves it, what it prints, what it logs and
 * what it leaves in the run report. A test hands a lambda to capture, which points descriptors 1
 * and 2 at temporary files, runs the lambda through ending_of and gives back both streams and the
 * ending as text. The lambda changes the shared run report, for example with set_json_out or
 * set_exit_code, and may throw. The test then reads the same report back and compares it with the
 * captured output.
 */
#include "runreport/run_wrapper.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

#include <filesystem>
#include <iostream>
#include <sstream>

#include "core/errors.hpp"
#include "core/pytext.hpp"
#include "run_fixture.hpp"
#include "runreport/json_target.hpp"
#include "runreport/messages.hpp"
#include "runreport/session.hpp"
#include "support/temp_dir.hpp"

namespace quvenor::runreport {
namespace {

using RunReportWrapper = RunFixture;
namespace fs = std::filesystem;

// Runs the wrapper and returns what left it, as Python's last line of a failure report.
std::string ending_of(const std::function<void()>& func) {
    try {
        run_wrapped(func);
    } catch (...) {
        // current_exception sees the exception only while the handler runs, so it is turned into
        // text here. A throw of 42 also ends up here and comes out as "RuntimeError: exception of
        // unknown type".
        return core::error_line(core::describe(std::current_exception()));
    }
    return "normal";
}

// What a run of the wrapper wrote to descriptors 1 and 2, and what left it.
struct Captured {
    std::string out, err, ending;
};
// Redirects the descriptors themselves rather than a stream object, so std::cout, stdio and direct
// writes all land in the files.
Captured capture(const std::function<void()>& func) {
    testing::TempDir dir;
    // Text still buffered from before the run would otherwise be flushed into the capture file.
    std::cout.flush();
    std::fflush(stdout);
    int files[2] = {::open(dir.file("out").c_str(), O_WRONLY | O_CREAT, 0600),
                    ::open(dir.file("err").c_str(), O_WRONLY | O_CREAT, 0600)};
    // dup2 closes the descriptor it replaces, so these copies are what keeps the real streams open
    // until they are put back.
    int saved[2] = {::dup(1), ::dup(2)};
    ::dup2(files[0], 1);
    ::dup2(files[1], 2);
    // ending_of catches whatever the function throws, so control comes back here and the streams
    // are restored even after a failure.
    std::string ending = ending_of(func);
    // This second flush must come before the streams are restored, or buffered output of the run
    // would go to the real stdout and be missing from the result.
    std::cout.flush();
    std::fflush(stdout);
    ::dup2(saved[0], 1);
    ::dup2(saved[1], 2);
    for (int fd : {files[0], files[1], saved[0], saved[1]}) ::close(fd);
    // The files are read into strings before dir is destroyed and removes them.
    return {dir.read("out"), dir.read("err"), ending};
}

// The records without the session store's lines, which carry the times.
std::string without_session_lines(const std::string& log) {
    std::istringstream in(log);
    std::string kept, line;
    while (std::getline(in, line)) {
        // getline drops the newline, so each kept line gets it back. The second line of a two-line
        // record, such as "RuntimeError: boom", is a line of its own here and is kept.
        if (line.find("session info - ") == std::string::npos) kept += line + "\n";
    }
    return kept;
}

TEST_F(RunReportWrapper, EachEndingGetsItsClosingMessageAndLeavesUnchanged) {
    struct Case {
        const char* what;
        std::function<void()> func;
        const char* closing;  // repr of the closing message, "" for none
        const char* exit_code;
        const char* leaves;
        const char* records;
    };
    // The expected values are Python repr texts, so an unset exit code is "None" and a set one is
    // its number.
    const Case cases[] = {
        {"normal return", [] {}, "", "None", "normal",
         "INFO run_wrapper.cpp initializing reporter_main\nDEBUG run_wrapper.cpp skipping report dump\n"},
        {"exit request 0", [] { throw core::ExitRequest{0}; },
         "{'mtype': 'INFO', 'blurb': 'quvenor exiting', 'level': 0, 'err': '0'}", "None", "SystemExit: 0",
         "INFO run_wrapper.cpp initializing reporter_main\nINFO run_wrapper.cpp quvenor exiting\n"
         "DEBUG run_wrapper.cpp skipping report dump\n"},
        {"Ctrl-C handled by the front end",
         [] {
             critical(-3, "interrupted");
             throw core::ExitRequest{-3};
         },
         "{'mtype': 'INFO', 'blurb': 'quvenor exiting', 'level': -3, 'err': '-3'}", "-3", "SystemExit: -3",
         "INFO run_wrapper.cpp initializing reporter_main\nCRITICAL messages.cpp interrupted\n"
         "INFO run_wrapper.cpp quvenor exiting\nDEBUG run_wrapper.cpp skipping report dump\n"},
        {"interrupt after a pending status",
         [] {
             // The pending status survives the interrupt: the closing message has level 0 and an
             // empty err, yet the exit code stays -3.
             set_exit_code(-3);
             throw core::Interrupted{};
         },
         "{'mtype': 'INFO', 'blurb': 'quvenor exiting', 'level': 0, 'err': ''}", "-3", "KeyboardInterrupt",
         "INFO run_wrapper.cpp initializing reporter_main\nINFO run_wrapper.cpp quvenor exiting\n"
         "DEBUG run_wrapper.cpp skipping report dump\n"},
        {"failure after a pending status",
         [] {
             // Unlike an interrupt, a failure overrides the pending status: 52 is set here, but
             // the exit code ends as 99.
             set_exit_code(52);
             throw core::RuntimeError("boom");
         },
         "{'mtype': 'INFO', 'blurb': 'abnormal exit', 'level': 99, 'err': 'boom'}", "99", "RuntimeError: boom",
         "INFO run_wrapper.cpp initializing reporter_main\n"
         "ERROR run_wrapper.cpp zmk exiting abnormally with uncaught exception\nRuntimeError: boom\n"
         "DEBUG run_wrapper.cpp skipping report dump\n"},
        {"a throw of another type", [] { throw 42; },
         "{'mtype': 'INFO', 'blurb': 'abnormal exit', 'level': 99, 'err': 'exception of unknown type'}", "99",
         "RuntimeError: exception of unknown type",
         "INFO run_wrapper.cpp initializing reporter_main\n"
         "ERROR run_wrapper.cpp zmk exiting abnormally with uncaught exception\nRuntimeError: exception of unknown type\n"
         "DEBUG run_wrapper.cpp skipping report dump\n"},
    };
    for (const auto& c : cases) {
        FreshRunReport fresh;
        // Cleared once the fresh report exists, so that the records compared below come from this
        // run alone.
        log.clear();
        Captured run = capture(c.func);
        EXPECT_EQ(run.ending, c.leaves) << c.what;
        const core::Value& list = report_output()["messages"];
        // The size test comes first because a normal return leaves no messages and there is no
        // last element to read. The mtype tells a closing message, which is INFO, from one the
        // function itself reported.
        bool closed = list.size() > 0 && list[list.size() - 1]["mtype"].as_str() == "INFO";
        EXPECT_EQ(closed ? core::py::repr(list[list.size() - 1]) : "", c.closing) << c.what;
        EXPECT_EQ(core::py::repr(get_critical_exit_code()), c.exit_code) << c.what;
        EXPECT_TRUE(get_session_value("start_time").is_float()) << c.what;
        // Not a strict comparison, since a run this short can start and end at the same clock
        // reading.
        EXPECT_LE(get_session_value("start_time").as_float(), get_session_value("end_time").as_float()) << c.what;
        // The section is printed once, after the closing message, exit_code and end_time.
        EXPECT_EQ(run.out, std::string("SECTION exit_code=") + (get_critical_exit_code().is_none() ? "" : c.exit_code) +
                               " end_time=True last=" + (list.size() > 0 ? list[list.size() - 1]["blurb"].as_str() : "") + "\n")
            << c.what;
        // Failures leave stderr empty too: their text goes to the log and into the closing
        // message.
        EXPECT_EQ(run.err, "") << c.what;
        EXPECT_EQ(without_session_lines(log), c.records) << c.what;
        // The closing message is neither counted nor among the session's texts.
        EXPECT_EQ(core::py::repr(get_session()["messages"]), std::string(c.what).starts_with("Ctrl-C") ? "['interrupted']" : "[]");
    }
}

// The upper-case STDOUT shows that the stream is chosen without regard to case, while the log
// record repeats the target as it was given.
TEST_F(RunReportWrapper, TheReportFollowsTheSectionOnItsStream) {
    for (const char* target : {"STDOUT", "stderr"}) {
        FreshRunReport fresh;
        Captured run = capture([target] {
            set_json_out(target);
            throw core::ValueError("bad");
        });
        EXPECT_EQ(run.ending, "ValueError: bad");
        std::string section = "SECTION exit_code=99 end_time=True last=abnormal exit\n";
        // Dumped after the run, so equality also shows that the report was complete when it was
        // written and did not change afterwards.
        std::string report = core::json::dumps(report_output(), 2);
        // Comparing the two char pointers with == would compare addresses, hence the string_view.
        bool to_stdout = std::string_view(target) == "STDOUT";
        EXPECT_EQ(run.out, to_stdout ? section + report : section) << target;
        EXPECT_EQ(run.err, to_stdout ? "" : report) << target;
        EXPECT_NE(log.find("INFO run_wrapper.cpp writing json output dump to " + std::string(target) + "\n"),
                  std::string::npos);
    }
}

TEST_F(RunReportWrapper, VerbosityZeroSilencesTheSection) {
    set_how_verbose(0);
    Captured run = capture([] { set_json_out("stdout"); });
    // Equality with the whole output proves that no SECTION line came before the report.
    EXPECT_EQ(run.out, core::json::dumps(report_output(), 2));
}

TEST_F(RunReportWrapper, FileTargetIsReplacedWholeAndALinkKept) {
    testing::TempDir dir;
    const std::string real = dir.write("real.json", "old");
    fs::create_symlink(real, dir.file("r.json"));
    Captured run = capture([&dir] {
        set_json_out(dir.file("r.json"), true);
        // The accented letter brings non-ASCII text into the file comparison below.
        note("n\u00e9");
    });
    EXPECT_EQ(run.ending, "normal");
    // Renaming a new file over r.json would have replaced the link and left "old" in real.json.
    // These two checks rule that out.
    EXPECT_TRUE(fs::is_symlink(dir.file("r.json")));
    EXPECT_EQ(dir.read("real.json"), core::json::dumps(report_output(), 2));
}

TEST_F(RunReportWrapper, AFailedDumpLeavesInPlaceOfTheRunsEnding) {
    testing::TempDir dir;
    const std::string folder = dir.file("gone");
    fs::create_directory(folder);
    const std::string path = folder + "/r.json";
    Captured run = capture([&] {
        set_json_out(path);
        // The folder goes only after the target has been set, so the failure comes from the dump
        // at the end of the run.
        fs::remove_all(folder);
        throw core::ExitRequest{0};
    });
    const std::string failure = "[Errno 2] No such file or directory: " + core::py::repr_str(path);
    // The dump's exception takes the place of the ExitRequest thrown above, although that one
    // asked for status 0.
    EXPECT_EQ(run.ending, "FileNotFoundError: " + failure);
    // The section was already printed when the dump failed, with an empty exit_code because none
    // was set.
    EXPECT_EQ(run.out, "SECTION exit_code= end_time=True last=quvenor exiting\nError writing json output " + failure + "\n");
}

TEST_F(RunReportWrapper, AFailingSectionStopsTheClosingSteps) {
    testing::TempDir dir;
    // Without templates the section cannot be printed, and that failure leaves the wrapper instead
    // of the ExitRequest with status 3.
    use_templates({});
    Captured run = capture([&dir] {
        set_json_out(dir.file("r.json"));
        throw core::ExitRequest{3};
    });
    EXPECT_TRUE(run.ending.starts_with("FileNotFoundError: ")) << run.ending;
    EXPECT_EQ(run.out, "");
    // The target still holds the placeholder from earlier in the run, which a dump would have
    // replaced.
    EXPECT_EQ(dir.read("r.json"), "pending\n");
}

}  // namespace
}  // namespace quvenor::runreport
