/*
 * Runs built programs as child processes and judges them from outside: by exit status, standard
 * output and error, and the files left in a temporary working directory. run_program assembles the
 * command line and environment, and probe fixes the program for the tests that drive a scripted
 * run. The words passed to probe are options followed by steps with their operands, carried out in
 * order, so a step's effect shows whether the run got that far. Reports in JSON are read back
 * through Python, which then serves as the reference for their exact text.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <regex>

#include "core/process.hpp"
#include "support/paths.hpp"
#include "support/python_oracle.hpp"
#include "support/temp_dir.hpp"

namespace quvenor {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

const std::string CONFIGURATION_LINE =
    "Error configuring python logger. Likely ZMKDEBUG not 'DEBUG, INFO, WARNING, ERROR, CRITICAL, NONE'. Exiting.\n";

struct Options {
    // When this is nullopt the variable is left out of the child's environment map, which is a
    // different case from a set but empty value.
    std::optional<std::string> zmkdebug;
    bool unprivileged = false;  // run as user and group 65534
};

// args is taken by value because the program path and, if asked for, the setpriv prefix are
// inserted in front of the caller's words.
core::process::Result run_program(const std::string& program, std::vector<std::string> args, const TempDir& dir,
                                  const Options& options = {}) {
    args.insert(args.begin(), quvenor::testing::build_dir() + "/" + program);
    // Must follow the insertion of the program path: setpriv has to be the first word and the
    // program its operand, giving setpriv --reuid=65534 ... <build dir>/runreport_probe note n.
    if (options.unprivileged) {
        args.insert(args.begin(), {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
    }
    core::process::Options run;
    // Relative names in a test's arguments, such as r.json, resolve here, which is why the tests
    // look for them with dir.file.
    run.cwd = dir.path().string();
    // The map starts from PATH alone, so a ZMKDEBUG set in the shell that runs the tests is not
    // copied into it.
    run.env = std::map<std::string, std::string>{{"PATH", "/usr/bin:/bin"}};
    if (options.zmkdebug) (*run.env)["ZMKDEBUG"] = *options.zmkdebug;
    run.timeout = std::chrono::seconds(30);
    return core::process::run(args, run);
}

core::process::Result probe(std::vector<std::string> args, const TempDir& dir, const Options& options = {}) {
    return run_program("runreport_probe", std::move(args), dir, options);
}

TEST(DebugLog, AnInvalidZmkdebugPrintsTheConfigurationLineAndEnds69) {
    // The level names must match exactly: lower or mixed case, a blank on either side and a number
    // are refused. NONE is refused as well, although the printed line lists it.
    for (const char* value : {"NONE", "WARN", "FATAL", "NOTSET", "debug", "Info", " DEBUG", "DEBUG ", "", "10"}) {
        TempDir dir;
        // The exit 5 step and the report file are there to be missed: status 69 instead of 5, and
        // no r.json, show that the run ended before its steps and before any report was written.
        auto r = probe({"-json", "r.json", "note", "n", "exit", "5"}, dir, {.zmkdebug = value});
        EXPECT_EQ(r.exit_status, 69) << '"' << value << '"';
        EXPECT_EQ(r.out, CONFIGURATION_LINE) << '"' << value << '"';
        EXPECT_EQ(r.err, "") << '"' << value << '"';
        EXPECT_FALSE(fs::exists(dir.file("r.json"))) << '"' << value << '"';
    }
}

TEST(DebugLog, UnsetWritesNoRecordFromAnyPart) {
    TempDir dir;
    auto r = probe({"note", "n", "warning", "w", "error-exc", "e", "x", "critical", "5", "c", "report", "r", "session",
                    "k", "{\"a\": 1}", "session", "k", "{\"a\": 2}", "fail", "boom"},
                   dir);
    EXPECT_EQ(r.exit_status, 1);
    // The one line on standard error belongs to the uncaught failure, not to the log; the warning,
    // error and critical steps before it leave nothing there.
    EXPECT_EQ(r.err, "runreport_probe: RuntimeError: boom\n");
}

TEST(DebugLog, TheLevelSelectsRecordsInTheFrontEndLayout) {
    TempDir dir;
    // The %s and {} must come out unchanged, which shows that message text is not used as a format
    // string. The pattern has to match the whole of standard error, so the note and report steps
    // may add no record at this level.
    auto warning = probe({"note", "n", "report", "r", "warning", "w %s {}"}, dir, {.zmkdebug = "WARNING"});
    EXPECT_EQ(warning.exit_status, 0);
    std::smatch m;
    EXPECT_TRUE(std::regex_match(warning.err, m,
                                 std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d messages\.cpp [1-9]\d* WARNING w %s \{\}\n)")))
        << warning.err;

    auto debug = probe({"report", "r", "error-exc", "e", "bad value"}, dir, {.zmkdebug = "DEBUG"});
    // The message module's records, in the order written; the report engine logs as well.
    const std::regex line(R"((\d{4}-\d\d-\d\d \d\d:\d\d:\d\d) ([a-z_]+\.cpp) (\d+) ([A-Z]+) (.*))");
    const std::regex ours("run_wrapper.cpp|session.cpp|json_target.cpp|messages.cpp");
    std::vector<std::string> records;
    std::istringstream in(debug.err);
    for (std::string text; std::getline(in, text);) {
        if (std::regex_match(text, m, line)) {
            // Records of other source files are dropped, so the expected list does not depend on
            // what the report engine logs.
            if (!std::regex_match(m[2].str(), ours)) continue;
            // The round trip through an integer fails on padding: 042 would come back as 42.
            EXPECT_EQ(m[3].str(), std::to_string(std::stoi(m[3].str())));
            // Cutting the text to 22 characters removes tails that may differ between runs; a
            // record beginning "session info - start_time" is kept as "session info - start_t".
            records.push_back(m[2].str() + " " + m[4].str() + " " + m[5].str().substr(0, 22));
        } else {
            // Lines without a record header are kept whole, so the exception text "ValueError: bad
            // value" must directly follow the ERROR record it belongs to.
            records.push_back(text);
        }
    }
    EXPECT_EQ(records, (std::vector<std::string>{
                           "run_wrapper.cpp INFO initializing reporter_",
                           "session.cpp DEBUG session info - start_t",
                           "json_target.cpp INFO json filename is None",
                           "messages.cpp DEBUG json output disabled",
                           "messages.cpp DEBUG r",
                           "messages.cpp ERROR e",
                           "ValueError: bad value",
                           "session.cpp DEBUG session info - end_tim",
                           "run_wrapper.cpp DEBUG skipping report dump",
                       }));
}

TEST(RunReportProbe, EachEndingGivesItsProcessStatus) {
    struct Case {
        std::vector<std::string> steps;
        int status;
        const char* err;
    };
    // The system keeps the low eight bits of a status: -3 becomes 253 and 999 becomes 999 - 768 =
    // 231. A critical step does not end the run or set its status by itself, as the last case
    // shows: the later failure gives 1, not 52.
    const Case cases[] = {
        {{"note", "n"}, 0, ""},
        {{"exit", "0"}, 0, ""},
        {{"critical", "-3", "interrupted", "exit", "-3"}, 253, ""},
        {{"exit", "999"}, 231, ""},
        {{"interrupt"}, 130, ""},
        {{"critical", "52", "c", "fail", "it broke"}, 1, "runreport_probe: RuntimeError: it broke\n"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        auto r = probe(c.steps, dir);
        EXPECT_EQ(r.exit_status, c.status) << c.steps.back();
        EXPECT_EQ(r.err, c.err) << c.steps.back();
    }
}

TEST(RunReportProbe, EachJsonTargetStopEndsWithItsStatusAndWritesNoReport) {
    struct Case {
        std::vector<std::string> options;
        int status;
        const char* message;
    };
    const Case cases[] = {
        {{"-json", ""}, 59, "json parameter missing required filename. Exiting."},
        {{"-json", "old.json"}, 60, "json file old.json exists and cannot be overwritten. Specify -y to overwrite file."},
        {{"-json", "folder", "-y"}, 62, "json file cannot be written, folder is directory."},
        {{"-json", "no/r.json"}, 63, "json file <no/r.json> cannot be written."},
    };
    for (const auto& c : cases) {
        TempDir dir;
        // Both obstacles exist in every case, so the checks below can show that no stop changed
        // the old file, put anything in the folder or created the missing directory "no".
        dir.write("old.json", "old");
        fs::create_directory(dir.file("folder"));
        auto options = c.options;
        options.insert(options.end(), {"note", "after the stop"});
        auto r = probe(options, dir);
        EXPECT_EQ(r.exit_status, c.status) << c.message;
        EXPECT_NE(r.out.find("\n    " + std::string(c.message) + "\n"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("after the stop"), std::string::npos) << r.out;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(dir.read("old.json"), "old");
        EXPECT_TRUE(fs::is_empty(dir.file("folder")));
        EXPECT_FALSE(fs::exists(dir.file("no")));
    }
}

TEST(RunReportProbe, AFileThatMayNotBeWrittenEnds61) {
    TempDir dir;
    Options options;
    // Root is not held back by permission bits, so the child gives up root and the directory stays
    // writable for its owner alone. An ordinary user instead takes the write permission away from
    // itself.
    if (::geteuid() == 0) {
        if (!core::process::which("setpriv")) GTEST_SKIP() << "runs as root and setpriv is missing";
        options.unprivileged = true;
        fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                        fs::perms::others_read | fs::perms::others_exec);
    } else {
        fs::permissions(dir.path(), fs::perms::owner_read | fs::perms::owner_exec);
    }
    auto r = probe({"-json", "r.json", "note", "n"}, dir, options);
    // Comes before the checks and restores write access, without which an ordinary user cannot
    // remove entries from the directory.
    fs::permissions(dir.path(), fs::perms::owner_all);
    EXPECT_EQ(r.exit_status, 61);
    EXPECT_NE(r.out.find("\n    json file <r.json> cannot be written, no permission.\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(fs::exists(dir.file("r.json")));
}

TEST(RunReportProbe, TheReportIsPythonsJsonWithKeysInFirstStoredOrder) {
    TempDir dir;
    // The second containers value is merged into the first: d.e keeps f and g and gains h, and a
    // becomes {"x": 1}. The key also keeps its place between floats and texts.
    auto r = probe({"-json", "r.json", "-y",
                    "session", "floats",
                    "[5e-324, 2.2250738585072014e-308, 1.7976931348623157e308, 1e16, 9999999999999998.0, 1e-5, "
                    "0.0001, 0.1, -0.0, 1.5, NaN, Infinity, -Infinity, 9223372036854775807, -9223372036854775808]",
                    "session", "containers", R"({"a": {}, "b": [], "c": [[{}], []], "d": {"e": {"f": null, "g": true}}})",
                    "session", "texts", R"(["\u00e9\u4e2d", "\ud83d\ude00", "\u0000\u0001\t\n\u001f\u007f\"\\/", " "])",
                    "session", "containers", R"({"d": {"e": {"h": false}}, "a": {"x": 1}})",
                    "warning", "bad \xff byte", "critical", "7", "pending", "exitcode", "8"},
                   dir);
    // The status stays 0 despite the critical 7 and exitcode 8 steps.
    ASSERT_EQ(r.exit_status, 0) << r.err;
    std::string report = dir.read("r.json");
    // Decoding as ASCII fails on any unescaped character, and comparing with json.dumps fixes
    // indentation, number spelling and escapes to the byte. The byte 0xff is not valid UTF-8 and
    // must appear as the surrogate U+DCFF, as Python's surrogateescape does; command[-6] is that
    // argument, counted back from the final "8".
    std::string checks = testing::python(
        "import json, sys\n"
        "s = sys.stdin.buffer.read().decode('ascii')\n"
        "d = json.loads(s)\n"
        "print(json.dumps(d, indent=2) == s)\n"
        "print(list(d), list(d['session']))\n"
        "print(d['session']['containers'])\n"
        "print(ascii(d['session']['texts']), d['session']['floats'])\n"
        "print(d['command'][-6] == b'bad \\xff byte'.decode('utf-8', 'surrogateescape'), d['messages'])\n",
        report);
    EXPECT_EQ(checks,
              "True\n"
              "['command', 'session', 'messages'] ['warnings', 'errors', 'notes', 'messages', 'start_time', "
              "'floats', 'containers', 'texts', 'exit_code', 'end_time']\n"
              "{'a': {'x': 1}, 'd': {'e': {'f': None, 'g': True, 'h': False}}, 'b': [], 'c': [[{}], []]}\n"
              "['\\xe9\\u4e2d', '\\U0001f600', '\\x00\\x01\\t\\n\\x1f\\x7f\"\\\\/', ' '] [5e-324, "
              "2.2250738585072014e-308, 1.7976931348623157e+308, 1e+16, 9999999999999998.0, 1e-05, 0.0001, 0.1, -0.0, "
              "1.5, nan, inf, -inf, 9223372036854775807, -9223372036854775808]\n"
              "True [{'mtype': 'WARNING', 'blurb': 'bad \\udcff byte', 'level': 0, 'err': 'None'}, "
              "{'mtype': 'CRITICAL', 'blurb': 'pending', 'level': 7, 'err': 'None'}]\n");
    EXPECT_EQ(report.back(), '}');
}

TEST(RunReportProbe, StreamTargetsFollowTheMessagesSection) {
    TempDir dir;
    // The stream names are recognised in any of the spellings used here: StdOut, STDERR and
    // stdout.
    auto out = probe({"-json", "StdOut", "note", "n", "exit", "4"}, dir);
    EXPECT_EQ(out.exit_status, 4);
    // The messages printed here contain no brace, so the first one marks where the report begins.
    std::size_t brace = out.out.find('{');
    ASSERT_NE(brace, std::string::npos) << out.out;
    EXPECT_NE(out.out.substr(0, brace).find("\n    n\n"), std::string::npos) << out.out;
    std::string json = out.out.substr(brace);
    EXPECT_EQ(testing::python("import json, sys\ns = sys.stdin.read()\nd = json.loads(s)\n"
                              "print(json.dumps(d, indent=2) == s, d['messages'][-1])\n",
                              json),
              "True {'mtype': 'INFO', 'blurb': 'quvenor exiting', 'level': 4, 'err': '4'}\n");

    auto err = probe({"-json", "STDERR", "note", "n"}, dir);
    EXPECT_EQ(err.exit_status, 0);
    EXPECT_EQ(err.err.front(), '{');
    EXPECT_EQ(err.err.back(), '}');
    EXPECT_EQ(err.out.find('{'), std::string::npos);

    // With -v 0 no messages section precedes the report, so standard output starts with the brace
    // itself.
    auto quiet = probe({"-v", "0", "-json", "stdout", "note", "n"}, dir);
    EXPECT_EQ(quiet.out.front(), '{') << quiet.out;
    EXPECT_FALSE(fs::exists(dir.file("stdout")));
}

TEST(Logme, ComputeCommandsLogAtZmkdebugInTheDefaultLayout) {
    TempDir dir;
    auto unset = run_program("ostrelle-selftest", {"selftest-log", "failed %s {}"}, dir);
    EXPECT_EQ(unset.exit_status, 0);
    // The first two lines are the same text logged before and inside the logme scope; the INFO
    // record made in that scope does not appear without ZMKDEBUG.
    EXPECT_EQ(unset.err, "ERROR:root:failed %s {}\nERROR:root:failed %s {}\nfailed %s {}\nUsage:\n");

    // The source file is named relative to the checkout (the build maps the checkout's folder
    // away), or relative to the build folder where the compiler cache rewrites paths below it.
    auto info = run_program("ostrelle-selftest", {"selftest-log", "failed"}, dir, {.zmkdebug = "info"});
    EXPECT_EQ(info.exit_status, 0);
    // The references \1 and \2 require the traceback to name the same file and line as the
    // EXCEPTION record, without fixing either in the test.
    EXPECT_TRUE(std::regex_match(
        info.err, std::regex("ERROR:root:failed\nERROR:root:failed\nfailed\nINFO:root:an INFO record\n"
                             "INFO:root:EXCEPTION in \\(([^,]*/selftest_commands\\.cpp), line ([0-9]+) \"\"\\): failed\n"
                             "INFO:root:Traceback:\nTraceback \\(most recent call last\\):\n"
                             "  File \"\\1\", line \\2, in selftest_log\nValueError: failed\n\nUsage:\n")))
        << info.err;

    auto bad = run_program("ostrelle-selftest", {"selftest-log", "x"}, dir, {.zmkdebug = "verbose"});
    EXPECT_EQ(bad.exit_status, 1);
    EXPECT_EQ(bad.out, "");
    // The level is reported in upper case although it was given as "verbose"; unlike the probe,
    // this program accepts lower-case names such as info.
    EXPECT_EQ(bad.err, "ValueError: Unknown level: 'VERBOSE'\n");
}

}  // namespace
}  // namespace quvenor
