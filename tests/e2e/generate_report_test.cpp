// The report generator as a program: exit statuses and what it writes where.
#include <gtest/gtest.h>

#include "core/process.hpp"
#include "support/paths.hpp"
#include "support/python_oracle.hpp"
#include "support/temp_dir.hpp"

namespace quvenor {
namespace {

core::process::Result generate_report(std::vector<std::string> args, std::optional<std::string> input = "",
                                      const char* zmkdebug = nullptr) {
    args.insert(args.begin(), quvenor::testing::build_dir() + "/generate_report");
    core::process::Options options;
    options.env = std::map<std::string, std::string>{{"PATH", "/usr/bin:/bin"}, {"COLUMNS", "80"}};
    if (zmkdebug) (*options.env)["ZMKDEBUG"] = zmkdebug;
    options.stdin_text = std::move(input);
    options.timeout = std::chrono::seconds(30);
    return core::process::run(args, options);
}

// A document of null holds nothing to render: nothing is printed, and that is no failure.
TEST(GenerateReport, NullPrintsNothingAndSucceeds) {
    const auto r = generate_report({}, "null\n");
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.out, "");
}

// A missing file and a text that is no JSON end the run with one line naming the input and the
// cause (JSON's complaint as python3's json module words it), and nothing on standard output.
TEST(GenerateReport, AFailedLoadEndsWithStatusOneNamingTheInputAndTheCause) {
    testing::TempDir dir;
    const std::string missing = dir.file("missing.json"), empty = dir.write("empty.json", "");
    const std::string bad_text = R"({"session": {"a": 1,}})", bad = dir.write("bad.json", bad_text);
    const std::string json_cause = R"PY(
import json, sys
try:
    json.loads(sys.stdin.read())
except ValueError as e:
    print(e, end="")
)PY";
    const struct {
        std::vector<std::string> args;
        std::string input, expected;
    } cases[] = {
        {{"-i", missing, "-t", "html_report"}, "",
         "cannot load '" + missing + "': [Errno 2] No such file or directory: '" + missing + "'"},
        {{"-i", ""}, "", "cannot load '': [Errno 2] No such file or directory: ''"},
        {{"-i", empty}, "", "cannot load '" + empty + "': " + testing::python(json_cause, "")},
        {{"-i", bad, "-t", "full_report"}, "", "cannot load '" + bad + "': " + testing::python(json_cause, bad_text)},
        {{}, "", "cannot load standard input: " + testing::python(json_cause, "")},
        {{"-t", "html_report"}, "{bad", "cannot load standard input: " + testing::python(json_cause, "{bad")},
    };
    for (const auto& c : cases) {
        const auto r = generate_report(c.args, c.input);
        EXPECT_EQ(r.exit_status, 1) << c.expected;
        EXPECT_EQ(r.err, "generate_report: " + c.expected + "\n");
        EXPECT_EQ(r.out, "");
    }
}

TEST(GenerateReport, DebugLogComesFromZmkdebug) {
    testing::TempDir dir;
    const auto logged = generate_report({"-i", dir.file("missing.json")}, "", "WARNING");
    EXPECT_EQ(logged.exit_status, 1);
    EXPECT_EQ(logged.out, "");
    const auto warning = logged.err.find(" WARNING handled load data file error [Errno 2] No such file or directory");
    const auto failure = logged.err.find("generate_report: cannot load ");
    EXPECT_NE(warning, std::string::npos) << logged.err;
    EXPECT_NE(failure, std::string::npos) << logged.err;
    EXPECT_LT(warning, failure);
    const auto null = generate_report({}, "null", "ERROR");
    EXPECT_EQ(null.exit_status, 0);
    EXPECT_NE(null.err.find(" ERROR Data not set, cannot render template\n"), std::string::npos) << null.err;
    EXPECT_EQ(generate_report({}, "null", "LOUD").exit_status, 69);
}

TEST(GenerateReport, FailuresEndWithStatusOneAndOneLine) {
    const auto list = generate_report({}, "[1]\n");
    EXPECT_EQ(list.exit_status, 1);
    EXPECT_EQ(list.err, "generate_report: AttributeError: 'list' object has no attribute 'get'\n");

    testing::TempDir dir;
    const std::string report = dir.write("r.json", R"({"command": [], "session": {"warnings": 0}})");
    const auto unknown = generate_report({"-t", "nosuch", "-i", report, "-vv"});
    EXPECT_EQ(unknown.exit_status, 1);
    EXPECT_EQ(unknown.err, "generate_report: KeyError: 'nosuch'\n");
    EXPECT_EQ(unknown.out, "");
}

TEST(GenerateReport, UsageErrorsAndHelp) {
    const auto bad = generate_report({"-x"});
    EXPECT_EQ(bad.exit_status, 2);
    EXPECT_NE(bad.err.find("generate_report: error: unrecognized arguments: -x"), std::string::npos) << bad.err;
    EXPECT_EQ(generate_report({"-i"}).exit_status, 2);

    const auto help = generate_report({"-h"});
    EXPECT_EQ(help.exit_status, 0);
    EXPECT_EQ(help.out, testing::python(R"PY(
import argparse, os
os.environ["COLUMNS"] = "80"
p = argparse.ArgumentParser(prog="generate_report")
p.add_argument("-i", "--input", help="json input")
p.add_argument("-t", "--template", default="standard_report",
               help="template name e.g. standard_report, full_report, basic_report, html_report")
p.add_argument("-o", "--output", help="output file name")
p.add_argument("-v", "--verbosity", action="count", default=1)
p.print_help()
)PY"));
}

// The scratch template prints its six fixed lines for any run report, and logs the filter's two
// records at DEBUG.
TEST(GenerateReport, WipPrintsItsFixedLines) {
    testing::TempDir dir;
    const std::string wip = "WIP WIP WIP WIP\nzero defined\nNone None\n\nFirst = defined\nMiddle = undefined\n";
    for (const char* report : {R"({"session": {"zmk_version": "1.0.1"}, "command": ["quvenor"]})", "{}"}) {
        const auto r = generate_report({"-t", "wip", "-i", dir.write("r.json", report)}, "", "DEBUG");
        EXPECT_EQ(r.exit_status, 0) << r.err;
        EXPECT_EQ(r.out, wip);
        EXPECT_NE(r.err.find(" DEBUG variable Ada is type "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(" DEBUG variable  is type "), std::string::npos) << r.err;
    }
}

// The scratch header: the banner, and the connection line only where the session has a server;
// checked against Jinja2 rendering the same template file.
TEST(GenerateReport, TestTemplatePrintsBannerAndConnection) {
    testing::TempDir dir;
    const auto full = generate_report(
        {"-t", "test", "-i",
         dir.write("r.json", R"({"session": {"zmk_version": "1.0.1", "server": "localhost", "compiled_as": "local"}})")});
    EXPECT_EQ(full.exit_status, 0) << full.err;
    EXPECT_EQ(full.out, "Quvenor Ostrelle(tm) 1.0.1\nConnected to:             localhost local\n\n");

    const char* sessions[] = {R"({"zmk_version": "1.0.1", "compiled_as": "local"})",
                              R"({"server": "", "compiled_as": " local"})",
                              R"({"zmk_version": null, "server": "h"})"};
    for (const char* session : sessions) {
        const std::string report = std::string(R"({"session": )") + session + "}";
        const auto r = generate_report({"-t", "test", "-i", dir.write("r.json", report)});
        EXPECT_EQ(r.exit_status, 0) << r.err;
        EXPECT_EQ(r.out, testing::python(R"PY(
import json, sys, jinja2
env = jinja2.Environment(loader=jinja2.FileSystemLoader(")PY" +
                                             quvenor::testing::source_dir() +
                                             R"PY(/src/reporting/templates"))
print(env.get_template("test.txt.jinja").render(data=json.loads(sys.stdin.read())))
)PY",
                                         report))
            << session;
    }
    const auto none = generate_report({"-t", "test", "-i", dir.write("r.json", R"({"command": []})")});
    EXPECT_EQ(none.exit_status, 1);
    EXPECT_EQ(none.out, "");
}

}  // namespace
}  // namespace quvenor
