/*
 * Checks what a caller of the ostrelle program relies on: its usage text, the passing on of
 * arguments, and its exit statuses. The tests start real processes through a local helper, which
 * picks the shipped program or the test build, and compare status and output streams exactly. The
 * expected usage is put together from the command table at compile time, so a new command there
 * needs no edit here.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/process.hpp"
#include "support/ostrelle.hpp"
#include "support/paths.hpp"

namespace quvenor {
namespace {

// The shipped program, or with `selftest` its test build, which also knows the self-check commands.
core::process::Result ostrelle(const std::vector<std::string>& args, bool selftest = true) {
    return testing::ostrelle(
        args,
        {.program = selftest ? testing::build_dir() + "/ostrelle-selftest" : testing::OSTRELLE});
}

// The usage names every command of the table, in the order of their names.
std::string usage_text() {
    std::vector<std::string> names = {
#define QUVENOR_COMMAND(constant, name, ns, function) name,
#define QUVENOR_ENGINE_COMMAND(constant, name, ns, function) name,
#include "core/commands.def"
#undef QUVENOR_COMMAND
#undef QUVENOR_ENGINE_COMMAND
    };
    // The table need not be in the order of names, but the usage is. front() below needs at least
    // one command.
    std::sort(names.begin(), names.end());
    std::string usage = "usage: ostrelle <command> [arguments...]\ncommands: " + names.front();
    for (std::size_t i = 1; i < names.size(); ++i) usage += ", " + names[i];
    return usage + "\n";
}

TEST(Ostrelle, UnknownOrMissingCommandPrintsUsageAndExits2) {
    const std::string usage = usage_text();
    auto unknown = ostrelle({"nosuch", "-x"}, false);
    EXPECT_EQ(unknown.exit_status, 2);
    EXPECT_EQ(unknown.out, "");
    EXPECT_EQ(unknown.err, usage + "ostrelle: error: unknown command 'nosuch'\n");

    auto alone = ostrelle({}, false);
    EXPECT_EQ(alone.exit_status, 2);
    EXPECT_EQ(alone.err, usage);

    auto help = ostrelle({"-h"}, false);
    EXPECT_EQ(help.exit_status, 0);
    EXPECT_EQ(help.out, usage);

    // The self-check commands exist only in the test build, whatever the environment says.
    auto hidden = testing::ostrelle({"selftest-echo", "0"}, {.env = {{"QUVENOR_OSTRELLE_SELFTEST", "1"}}});
    EXPECT_EQ(hidden.exit_status, 2);
    EXPECT_EQ(hidden.out, "");
    EXPECT_EQ(hidden.err, usage + "ostrelle: error: unknown command 'selftest-echo'\n");
}

TEST(Ostrelle, RunsTheCommandWithItsArgumentsAndReturnsItsStatus) {
    // The arguments come back one a line, the status first; the empty one must survive as a blank
    // line.
    auto r = ostrelle({"selftest-echo", "7", "a b", "\"q\"", ""});
    EXPECT_EQ(r.exit_status, 7);
    EXPECT_EQ(r.out, "7\na b\n\"q\"\n\n");
    EXPECT_EQ(r.err, "");
}

TEST(Ostrelle, StatusIsTakenModulo256) {
    struct Case {
        std::string status;
        // Only the low eight bits reach the parent: 999 is 3 * 256 + 231, and -3 becomes 256 - 3 =
        // 253.
        int expected;
    } cases[] = {{"0", 0}, {"-1", 255}, {"-3", 253}, {"256", 0}, {"999", 231}};
    for (const auto& c : cases) {
        EXPECT_EQ(ostrelle({"selftest-echo", c.status}).exit_status, c.expected) << c.status;
    }
}

TEST(Ostrelle, UncaughtFailureIsReportedWithItsKindAndStatus255) {
    auto r = ostrelle({"selftest-echo", "x"});
    EXPECT_EQ(r.exit_status, 255);
    // The echo comes before the status is converted, so it must still reach standard output when
    // the conversion fails.
    EXPECT_EQ(r.out, "x\n");
    EXPECT_EQ(r.err, "ValueError: invalid literal for int() with base 10: 'x'\n");
}

}  // namespace
}  // namespace quvenor
