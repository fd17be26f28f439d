/*
 * Runs real child programs and checks what the parent gets back: both output streams, the exit
 * status and the flags for a signal or an expired time limit. The tests of input and time limits
 * would hang or die, not just fail, if the pipes or the limit were handled wrongly. The prefetch
 * test counts runs through a side effect, a line that each child appends to a file.
 */
#include "core/process.hpp"

#include <gtest/gtest.h>

#include "core/errors.hpp"
#include "support/temp_dir.hpp"

namespace quvenor::core::process {
namespace {

TEST(Process, CapturesBothStreamsAndStatus) {
    auto r = run({"sh", "-c", "echo out; echo err >&2; exit 3"});
    EXPECT_EQ(r.out, "out\n");
    EXPECT_EQ(r.err, "err\n");
    EXPECT_EQ(r.exit_status, 3);
    EXPECT_FALSE(r.ok());
}

TEST(Process, PassesArgumentsVerbatimWithoutAShell) {
    // printf repeats its format for each further argument, so the bars show where one argument
    // ends and the next begins.
    auto r = run({"printf", "%s|", "a b", "$HOME", "'q'", ";ls"});
    EXPECT_EQ(r.out, "a b|$HOME|'q'|;ls|");
}

TEST(Process, FeedsLargeInputWhileReadingOutput) {
    // 5 MiB is far beyond what a pipe buffers, so cat stops reading once its output pipe is full;
    // a parent that wrote everything before reading would wait forever.
    std::string input(5 << 20, 'x');
    Options o;
    o.stdin_text = input;
    auto r = run({"cat"}, o);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.out.size(), input.size());
}

TEST(Process, ChildIgnoringInputDoesNotKillTheParent) {
    Options o;
    o.stdin_text = std::string(1 << 20, 'x');
    // `true` exits without reading, and writing to a pipe with no reader raises SIGPIPE, which by
    // default ends the writing process.
    auto r = run({"true"}, o);
    EXPECT_TRUE(r.ok());
}

TEST(Process, StandardInputIsClosedByDefault) {
    auto r = run({"cat"});
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r.out, "");
}

TEST(Process, WorkingFolderAndEnvironment) {
    testing::TempDir dir;
    Options o;
    o.cwd = dir.path().string();
    o.env = std::map<std::string, std::string>{{"QV", "1"}, {"PATH", "/usr/bin:/bin"}};
    auto r = run({"sh", "-c", "pwd -P; echo $QV"}, o);
    // `pwd -P` prints the path with symbolic links resolved, so the expected path is resolved as
    // well.
    EXPECT_EQ(r.out, std::filesystem::canonical(dir.path()).string() + "\n1\n");
}

TEST(Process, TimeLimitKillsTheChild) {
    Options o;
    o.timeout = std::chrono::milliseconds(200);
    auto r = run({"sleep", "10"}, o);
    EXPECT_TRUE(r.timed_out);
    EXPECT_TRUE(r.signaled);
}

TEST(Process, MissingProgramIsFileNotFound) {
    try {
        run({"no-such-program-quvenor"});
        FAIL();
    } catch (const FileNotFoundError& e) {
        EXPECT_STREQ(e.what(),
                     "[Errno 2] No such file or directory: 'no-such-program-quvenor'");
    }
}

TEST(ProcessPrefetch, OneEarlyStartServesOneAskAndStartsAreNotRepeated) {
    testing::TempDir dir;
    const std::string runs = dir.file("runs");
    const std::vector<std::string> argv = {"sh", "-c", "echo ran >> '" + runs + "'; echo answer; exit 4"};
    prefetch(argv);
    prefetch(argv);  // already started: no second child
    // Takes the result of the child started early, which is why the file still holds a single line
    // after two prefetches and one ask.
    const Result early = run_prefetched(argv);
    EXPECT_EQ(early.exit_status, 4);
    EXPECT_EQ(early.out, "answer\n");
    EXPECT_EQ(dir.read("runs"), "ran\n");
    // Asked again, the program runs again.
    EXPECT_EQ(run_prefetched(argv).out, "answer\n");
    EXPECT_EQ(dir.read("runs"), "ran\nran\n");
    // A program that cannot be started fails where it is asked for.
    prefetch({"/nonexistent/program"});
    EXPECT_THROW(run_prefetched({"/nonexistent/program"}), FileNotFoundError);
}

}  // namespace
}  // namespace quvenor::core::process
