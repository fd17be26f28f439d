/*
 * Checks the command registry and the way a command's end is reported. The command table is
 * expanded twice under different row macros, first at file scope and again inside the last test,
 * which compares the two results. The registry outlives a single test, so the commands registered
 * here share a name prefix that lets the listing check pick them out.
 */
#include "core/commands.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "core/errors.hpp"

// Only the constant is used here; the variadic part takes the rest of each row.
#define QUVENOR_COMMAND(constant, ...) QUVENOR_COMMAND_NAMES(constant)
#define QUVENOR_ENGINE_COMMAND(constant, ...) QUVENOR_COMMAND_NAMES(constant)
#include "core/commands.def"
#undef QUVENOR_ENGINE_COMMAND
#undef QUVENOR_COMMAND

namespace quvenor::core::commands {
namespace {

int count_args(const std::vector<std::string>& args, JobIO& io) {
    io.out << args.size();
    io.err << "note";
    return static_cast<int>(args.size());
}

// A second function with its own address, needed to provoke a clash over one name.
int other(const std::vector<std::string>&, JobIO&) { return 0; }

// Registered during static initialization, so the lookup below finds it without a call to
// register_command.
const CommandRegistration registered_statically("commandstest-static", count_args);

TEST(Commands, RegistryFindsRunsAndListsCommands) {
    register_command("commandstest-b", count_args);
    register_command("commandstest-a", other);
    register_command("commandstest-b", count_args);  // the same again is harmless
    EXPECT_THROW(register_command("commandstest-b", other), ValueError);
    EXPECT_THROW(register_command("", other), ValueError);

    EXPECT_EQ(find_command("commandstest-a"), &other);
    // A bare prefix of registered names must not match.
    EXPECT_EQ(find_command("commandstest"), nullptr);
    CommandFn fn = find_command("commandstest-static");
    ASSERT_NE(fn, nullptr);
    std::ostringstream out, err;
    JobIO io{out, err};
    EXPECT_EQ(fn({"-inputfile", "t.csv"}, io), 2);
    EXPECT_EQ(out.str(), "2");
    EXPECT_EQ(err.str(), "note");

    auto names = command_names();
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    // Other commands may be registered in the same program, so only the prefixed names are
    // compared; commandstest-b, registered twice, must appear once.
    std::vector<std::string> ours;
    std::copy_if(names.begin(), names.end(), std::back_inserter(ours),
                 [](const std::string& n) { return n.rfind("commandstest-", 0) == 0; });
    EXPECT_EQ(ours, (std::vector<std::string>{"commandstest-a", "commandstest-b", "commandstest-static"}));
}

// Each way a command can end, as run reports it: the status, or the interrupt and the failure line.
TEST(Commands, RunSaysHowACommandEnded) {
    struct Case {
        // The throwing lambdas below spell out their int result, since a body without a return
        // would deduce void and not convert.
        CommandFn command;
        // Empty when the command ended by an interrupt or an error, which keeps that apart from
        // status 0.
        std::optional<int> status;
        bool interrupted;
        std::string failure_line;
    } cases[] = {
        {[](const std::vector<std::string>&, JobIO&) { return 7; }, 7, false, ""},
        {[](const std::vector<std::string>&, JobIO&) -> int { throw ExitRequest{-1}; }, -1, false, ""},
        {[](const std::vector<std::string>&, JobIO&) -> int { throw ExitRequest{0}; }, 0, false, ""},
        {[](const std::vector<std::string>&, JobIO&) -> int { throw Interrupted{}; }, std::nullopt, true,
         "KeyboardInterrupt"},
        {[](const std::vector<std::string>&, JobIO&) -> int { throw ValueError("bad x"); }, std::nullopt, false,
         "ValueError: bad x"},
        {[](const std::vector<std::string>&, JobIO&) -> int { throw 5; }, std::nullopt, false,
         "RuntimeError: exception of unknown type"},
    };
    for (const Case& c : cases) {
        std::ostringstream out, err;
        JobIO io{out, err};
        const Outcome outcome = run(c.command, {}, io);
        EXPECT_EQ(outcome.status, c.status) << c.failure_line;
        EXPECT_EQ(outcome.interrupted, c.interrupted) << c.failure_line;
        EXPECT_EQ(outcome.failure_line, c.failure_line);
    }
}

// The names the build defines from the table are its rows' texts, every row's (a row the build
// missed would fail this test's link).
TEST(Commands, EachRowsNameIsItsText) {
// Compares characters, not pointers; the constant's spelling labels a failing row.
#define QUVENOR_COMMAND(constant, name, ...) EXPECT_STREQ(names::constant, name) << #constant;
#define QUVENOR_ENGINE_COMMAND(constant, name, ...) \
    EXPECT_STREQ(names::constant, name) << #constant;
#include "core/commands.def"
#undef QUVENOR_ENGINE_COMMAND
#undef QUVENOR_COMMAND
}

}  // namespace
}  // namespace quvenor::core::commands
