// The quvenor program: golden help screens, version, and the statuses and messages of refused
// command lines.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "core/files.hpp"
#include "core/process.hpp"
#include "runreport/debug_log.hpp"
#include "support/paths.hpp"
#include "support/recorded_outputs.hpp"
#include "support/temp_dir.hpp"
#include "version_info/version_info.hpp"

// Runs the built quvenor program as a child process and judges it from outside, by exit status,
// output and files. quvenor_run() is the way in for the tests: it copies this process's
// environment, read through environ, and overrides what would make results depend on the machine.
// golden() and record_golden() are opposites, one putting the build's texts in place of the
// placeholders and the other putting the placeholders back. The remaining tests go through the
// rules for command lines, where a distinct status tells which rule had the last word.
extern char** environ;

namespace {

using namespace quvenor;

core::process::Result quvenor_run(const std::vector<std::string>& words, const std::string& cwd = "",
                                  const std::string& columns = "80", const std::string& path = "") {
    // A map lets the settings below replace inherited entries, and leaves this process's own
    // environment as it was.
    std::map<std::string, std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        // Splits at the first '=', so a value may hold more of them: A=b=c gives A and b=c.
        const auto eq = entry.find('=');
        if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    env["COLUMNS"] = columns;
    // The login goes to an address where nothing listens, whatever serves this machine's 8080.
    env["ZMKLOGIN"] = "nobody@quvenorix.example 0 127.0.0.2";
    // An empty path means that the inherited PATH is kept.
    if (!path.empty()) env["PATH"] = path;
    core::process::Options options;
    options.env = env;
    options.cwd = cwd;
    options.timeout = std::chrono::seconds(60);
    std::vector<std::string> argv = {quvenor::testing::build_dir() + "/quvenor"};
    argv.insert(argv.end(), words.begin(), words.end());
    return core::process::run(argv, options);
}

// The search goes on behind the inserted text, so a replacement that contains the searched text is
// not replaced again; turning a into aa would otherwise not end. The searched text must not be
// empty, since that is found at every position.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// The texts of a golden file that stand for what the build decides, each with its placeholder.
std::vector<std::pair<std::string, std::string>> placeholders() {
    return {{"@VERSION@", version::get_version()},
            {"@SAMPLES_SITE@", QUVENOR_SAMPLES_SITE},
            {"@DOCS_SITE@", QUVENOR_DOCS_SITE}};
}

std::string golden(const std::string& name) {
    std::string expected = core::files::read_file(quvenor::testing::fixtures_dir() + "/" + name);
    for (const auto& [placeholder, text] : placeholders()) expected = replaced(expected, placeholder, text);
    return expected;
}

// Writes `text` as the golden file `name`, the build's texts back to their placeholders.
void record_golden(const std::string& name, std::string text) {
    // Turns the build's texts into placeholders, so the stored file stays valid when the version
    // or the sites change.
    for (const auto& [placeholder, built] : placeholders()) text = replaced(text, built, placeholder);
    core::files::write_file_atomic(quvenor::testing::fixtures_dir() + "/" + name, text);
}

// The help screens at two widths; with QUVENOR_RECORD_OUTPUTS set, written anew first (without the
// empty lines of the messages section that follows them).
TEST(FrontendProgram, HelpScreensMatchTheGoldenFilesAndPrecedeTheMessagesSection) {
    const std::string messages_section = "\n\n\n\n";
    for (const std::string columns : {"80", "40"}) {
        const auto result = quvenor_run({"-h"}, "", columns);
        EXPECT_EQ(result.exit_status, 0);
        // Output without the expected ending is not recorded; the old file then stays and the
        // comparisons below decide. After recording, the file is read back through golden(), which
        // also checks the way through the placeholders and back.
        if (quvenor::testing::recording_outputs() && result.out.ends_with(messages_section))
            record_golden("help" + columns + ".txt", result.out.substr(0, result.out.size() - messages_section.size()));
        const std::string expected = golden("help" + columns + ".txt");
        // Must stop the test when the output is shorter, because substr() throws for a start
        // beyond the end.
        ASSERT_GE(result.out.size(), expected.size()) << columns;
        EXPECT_EQ(result.out.substr(0, expected.size()), expected) << columns;
        EXPECT_EQ(result.out.substr(expected.size()), messages_section) << columns;
    }
}

TEST(FrontendProgram, VersionAndMissingInput) {
    const auto version = quvenor_run({"-version"});
    EXPECT_EQ(version.exit_status, 0);
    // Looks at the first line alone, as more output may follow it.
    EXPECT_EQ(version.out.substr(0, version.out.find('\n')), "quvenor " + version::get_version());

    const auto bare = quvenor_run({});
    EXPECT_EQ(bare.exit_status, 2);
    // rfind() with position 0 can match at the very start alone, so nothing may be printed before
    // the usage.
    EXPECT_EQ(bare.err.rfind("usage: quvenor [-h] [-version] [-headerless] [-target TARGET]\n", 0), 0u);
    EXPECT_NE(bare.err.find("quvenor: error: the following arguments are required: input\n"), std::string::npos);
}

TEST(FrontendProgram, RefusedCommandLinesEndWithTheLastRulesStatus) {
    // A command line the checks accept goes on to the login, which finds no cloud service here.
    constexpr int ACCEPTED = 38;
    // Many cases sit on both sides of a limit: effort 100 passes and 101 gives 26, split 10 passes
    // and 9 gives 102. The value nan ends like 0 with 23, although NaN compares false with any
    // bound. "T " passes where "T" gives 54, so a trailing space makes another column name. Status
    // 2 is the parser's own refusal, before the rules are applied.
    const std::vector<std::pair<std::vector<std::string>, int>> cases = {
        {{"t.csv"}, ACCEPTED},
        {{"t.csv", "-e0"}, 22},
        {{"t.csv", "-e=0"}, 22},
        {{"t.csv", "-o", ""}, 20},
        {{"t.csv", "-e", "100"}, ACCEPTED},
        {{"t.csv", "-e", "101"}, 26},
        {{"t.csv", "-f", "NN", "-e", "21"}, 25},
        {{"t.csv", "-f", "DT", "-e", "50"}, ACCEPTED},
        {{"t.csv", "-f", "QC"}, ACCEPTED},
        {{"t.csv", "-f", "QC", "-O", "1", "-rank"}, ACCEPTED},
        {{"t.csv", "-f", "XY"}, 29},
        {{"t.csv", "-f", "nn", "-balance"}, 29},
        {{"t.csv", "-balance"}, 25},
        {{"t.csv", "-O", "T", "-f", "RF"}, 27},
        {{"t.csv", "-O", "T", "-f", "RF", "-rank"}, ACCEPTED},
        {{"t.csv", "-headerless", "-target", "5"}, ACCEPTED},
        {{"t.csv", "-headerless", "-target", "T"}, 105},
        {{"t.csv", "-rank", "-ignorecolumns", "2", "-headerless"}, 21},
        {{"t.csv", "-rank", "-ignorecolumns", "x", "-headerless"}, 104},
        {{"t.csv", "-stopat", "0"}, 23},
        {{"t.csv", "-stopat", "100"}, ACCEPTED},
        {{"t.csv", "-stopat", "100.5"}, 24},
        {{"t.csv", "-stopat", "nan"}, 23},
        {{"t.csv", "-split", "9"}, 102},
        {{"t.csv", "-split", "10"}, ACCEPTED},
        {{"t.csv", "-split", "100"}, ACCEPTED},
        {{"t.csv", "-split", "101"}, 102},
        {{"t.csv", "-split", "-5"}, 102},
        {{"t.csv", "-nos", "-split", "80"}, 57},
        {{"t.csv", "-nosplit", "-e", "2"}, 31},
        {{"t.csv", "-e", "3", "-measureonly"}, ACCEPTED},
        {{"t.csv", "-usecolumns", "a,b", "-ignorecolumns", "c"}, 33},
        {{"t.csv", "-usecolumns", "a,b", "-ignorecolumns", "c", "-rank"}, ACCEPTED},
        {{"t.csv", "-target", "T", "-ignorecolumns", "T"}, 54},
        {{"t.csv", "-target", "T", "-ignorecolumns", "T "}, ACCEPTED},
        {{"t.csv", "-cm", "{'T':1}"}, 34},
        {{"t.csv", "-cm", "{\"T\":1, \"F\":NaN}"}, ACCEPTED},
        {{"t.csv", "-magic", "x"}, 30},
        {{"version"}, ACCEPTED},
        {{"VERSION"}, 56},
        {{"LOGIN", "-split", "5"}, 102},
        {{"a.csv", "-q", "b.csv"}, 2},
        {{"-rank", "t.csv"}, 2},
        {{"t.csv", "-json"}, 2},
    };
    for (const auto& [words, status] : cases) {
        std::string line;
        for (const auto& w : words) line += " " + w;
        EXPECT_EQ(quvenor_run(words).exit_status, status) << line;
    }
}

TEST(FrontendProgram, EveryFailingRuleIsReportedAndNoJsonIsWritten) {
    const quvenor::testing::TempDir dir;
    // Runs in a folder of its own, so a relative r.json would be created there and be seen. An
    // effort of 150 with NN breaks both limits, 20 and 100; both messages are printed and the
    // later rule sets the status, 26 and not 25.
    const auto effort = quvenor_run({"t.csv", "-e", "150", "-f", "NN", "-json", "r.json"}, dir.path().string());
    EXPECT_EQ(effort.exit_status, 26);
    EXPECT_NE(effort.out.find("Error: Max value for effort is 20 unless DT or RF is forced. Recommendation is 10."),
              std::string::npos);
    EXPECT_NE(effort.out.find("Error: Max value for effort is 100. Recommendation is 10."), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "r.json"));

    const auto balance = quvenor_run({"t.csv", "-O", "T", "-balance"});
    // -balance alone ends with 25; here the rule about -O fails after it, and its 27 replaces that
    // status.
    EXPECT_EQ(balance.exit_status, 27);
    for (const char* text : {"-balance is only supported for Neural Networks", "Error: Cannot use -O and -balance together.",
                             "Optimizing for TPR of a specific class is only supported"})
        EXPECT_NE(balance.out.find(text), std::string::npos) << text;

    // Two of the four items are not integers, the a and the empty one between the commas, so the
    // message must appear exactly twice.
    const auto headerless = quvenor_run({"t.csv", "-headerless", "-ignorecolumns", "1,a,,3"});
    EXPECT_EQ(headerless.exit_status, 104);
    const std::string text = "Error: Headerless files require the ignorecolumns to be integers";
    const auto first = headerless.out.find(text);
    ASSERT_NE(first, std::string::npos);
    // Starts one character further on, or the first match would be found again.
    const auto second = headerless.out.find(text, first + 1);
    ASSERT_NE(second, std::string::npos);
    EXPECT_EQ(headerless.out.find(text, second + 1), std::string::npos);

    const auto target = quvenor_run({"t.csv", "-target", "T", "-usecolumns", "A,T"});
    EXPECT_EQ(target.exit_status, 54);
    EXPECT_NE(target.out.find("The target T cannot be in the set of columns to use as features ['A', 'T']."),
              std::string::npos);
}

TEST(FrontendProgram, MissingInterpreterIsAWarningOnly) {
    // The start-up goes on; the run then ends at the check of a local run's libraries.
    const auto result = quvenor_run({"t.csv"}, "", "80", "/nonexistent");
    EXPECT_EQ(result.exit_status, 37);
    EXPECT_NE(result.out.find("Warning: We recommend to have Python3 installed and in your path."), std::string::npos);
    // The counterpart with the inherited PATH, so the tests need a machine with Python in its
    // path.
    EXPECT_EQ(quvenor_run({"t.csv"}).out.find("We recommend"), std::string::npos);
}

TEST(FrontendProgram, InvalidDebugSettingEndsBeforeTheRun) {
    // Set in this process because quvenor_run() copies its environment. It is removed before the
    // checks, so later tests do not pass it on.
    setenv("ZMKDEBUG", "LOUD", 1);
    const auto result = quvenor_run({"t.csv"});
    unsetenv("ZMKDEBUG");
    EXPECT_EQ(result.exit_status, 69);
    // Compares the whole output, which shows that nothing else was printed before the program
    // ended.
    EXPECT_EQ(result.out, std::string(runreport::CONFIGURATION_ERROR) + "\n");
}

}  // namespace
