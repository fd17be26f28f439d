#include "runreport/run_wrapper.hpp"

#include <gtest/gtest.h>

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

// Standard output and standard error as texts, for the life of the object.
struct CapturedStreams {
    std::ostringstream out, err;
    std::streambuf* saved_out = std::cout.rdbuf(out.rdbuf());
    std::streambuf* saved_err = std::cerr.rdbuf(err.rdbuf());
    ~CapturedStreams() {
        std::cout.rdbuf(saved_out);
        std::cerr.rdbuf(saved_err);
    }
};

// Runs the wrapper and returns what left it, as Python's last line of a failure report.
std::string ending_of(const std::function<void()>& func) {
    try {
        run_wrapped(func);
    } catch (...) {
        return core::error_line(core::describe(std::current_exception()));
    }
    return "normal";
}

// The records without the session store's lines, which carry the times.
std::string without_session_lines(const std::string& log) {
    std::istringstream in(log);
    std::string kept, line;
    while (std::getline(in, line)) {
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
             set_exit_code(-3);
             throw core::Interrupted{};
         },
         "{'mtype': 'INFO', 'blurb': 'quvenor exiting', 'level': 0, 'err': ''}", "-3", "KeyboardInterrupt",
         "INFO run_wrapper.cpp initializing reporter_main\nINFO run_wrapper.cpp quvenor exiting\n"
         "DEBUG run_wrapper.cpp skipping report dump\n"},
        {"failure after a pending status",
         [] {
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
        log.clear();
        engine_calls.clear();
        EXPECT_EQ(ending_of(c.func), c.leaves) << c.what;
        const core::Value& list = report_output()["messages"];
        bool closed = list.size() > 0 && list[list.size() - 1]["mtype"].as_str() == "INFO";
        EXPECT_EQ(closed ? core::py::repr(list[list.size() - 1]) : "", c.closing) << c.what;
        EXPECT_EQ(core::py::repr(get_critical_exit_code()), c.exit_code) << c.what;
        EXPECT_TRUE(get_session_value("start_time").is_float()) << c.what;
        EXPECT_LE(get_session_value("start_time").as_float(), get_session_value("end_time").as_float()) << c.what;
        EXPECT_EQ(engine_calls, std::vector<std::string>{"print_messages"}) << c.what;
        EXPECT_EQ(without_session_lines(log), c.records) << c.what;
        // The closing message is neither counted nor among the session's texts.
        EXPECT_EQ(core::py::repr(get_session()["messages"]), std::string(c.what).starts_with("Ctrl-C") ? "['interrupted']" : "[]");
    }
}

TEST_F(RunReportWrapper, SectionSeesTheClosedRunAndTheReportFollowsItOnTheStream) {
    for (const char* target : {"STDOUT", "stderr"}) {
        FreshRunReport fresh;
        CapturedStreams streams;
        std::string seen;
        on_print = [&seen] {
            seen = core::py::repr(get_session_value("exit_code")) + " " + get_session_value("end_time").type_name() +
                   " " + report_output()["messages"][0]["blurb"].as_str();
            std::cout << "SECTION\n";
        };
        EXPECT_EQ(ending_of([target] {
                      set_json_out(target);
                      throw core::ValueError("bad");
                  }),
                  "ValueError: bad");
        EXPECT_EQ(seen, "99 float abnormal exit");
        std::string report = core::json::dumps(report_output(), 2);
        bool to_stdout = std::string_view(target) == "STDOUT";
        EXPECT_EQ(streams.out.str(), to_stdout ? "SECTION\n" + report : "SECTION\n") << target;
        EXPECT_EQ(streams.err.str(), to_stdout ? "" : report) << target;
        EXPECT_NE(log.find("INFO run_wrapper.cpp writing json output dump to " + std::string(target) + "\n"),
                  std::string::npos);
    }
}

TEST_F(RunReportWrapper, FileTargetIsReplacedWholeAndALinkKept) {
    testing::TempDir dir;
    const std::string real = dir.write("real.json", "old");
    fs::create_symlink(real, dir.file("r.json"));
    EXPECT_EQ(ending_of([&dir] {
                  set_json_out(dir.file("r.json"), true);
                  note("n\u00e9");
              }),
              "normal");
    EXPECT_TRUE(fs::is_symlink(dir.file("r.json")));
    EXPECT_EQ(dir.read("real.json"), core::json::dumps(report_output(), 2));
    EXPECT_EQ(dir.read("real.json").back(), '}');
}

TEST_F(RunReportWrapper, AFailedDumpLeavesInPlaceOfTheRunsEnding) {
    testing::TempDir dir;
    const std::string folder = dir.file("gone");
    fs::create_directory(folder);
    const std::string path = folder + "/r.json";
    CapturedStreams streams;
    EXPECT_EQ(ending_of([&] {
                  set_json_out(path);
                  fs::remove_all(folder);
                  throw core::ExitRequest{0};
              }),
              "FileNotFoundError: [Errno 2] No such file or directory: " + core::py::repr_str(path));
    EXPECT_EQ(streams.out.str(),
              "Error writing json output [Errno 2] No such file or directory: " + core::py::repr_str(path) + "\n");
    EXPECT_EQ(engine_calls, std::vector<std::string>{"print_messages"});
}

TEST_F(RunReportWrapper, AFailingSectionStopsTheClosingSteps) {
    testing::TempDir dir;
    on_print = [] { throw core::KeyError("'messages'"); };
    EXPECT_EQ(ending_of([&dir] {
                  set_json_out(dir.file("r.json"));
                  throw core::ExitRequest{3};
              }),
              "KeyError: 'messages'");
    EXPECT_EQ(dir.read("r.json"), "pending\n");
}

}  // namespace
}  // namespace quvenor::runreport
