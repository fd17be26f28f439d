/*
 * Runs jobs through Popen with fake commands and checks what the caller sees of each: its output,
 * its poll value and its log. A job line names a command, the finder turns that name into a
 * function, and a worker runs it while the caller polls, waits, kills or terminates. The held
 * command stops at a shared gate, so a test can look at a job that is certainly still running.
 * Such a test waits for the start, makes its checks, then opens the gate and waits for the job's
 * end.
 */
#include "backend/jobs/job_runner.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/interrupt.hpp"
#include "fake_commands.hpp"
#include "support/temp_dir.hpp"

namespace quvenor::jobs {
namespace {

using testing::find_fake;
using testing::gate;
using ::testing::MatchesRegex;

// Each string goes in as one whole word, so "b c" stays a single argument and an empty string
// still counts as one.
JobLine line_of(std::initializer_list<std::string> words) {
    JobLine line;
    for (const auto& w : words) line.literal(w);
    return line;
}

class JobsRunner : public ::testing::Test {
protected:
    // All tests share the one gate, so its state from an earlier test would upset the waits and
    // the finished count of the next.
    void SetUp() override { gate.reset(); }
};

TEST_F(JobsRunner, ReturnsTheJobsOutputButNotItsErrorStream) {
    Process job = Popen(line_of({"echo", "a", "", "b c"}), find_fake);
    // The bars stand between arguments: the two in a row show that the empty word arrived, and "b
    // c" came through unsplit.
    EXPECT_EQ(job.communicate(), "a||b c\n");
    EXPECT_EQ(job.poll(), 0);
    // The printable line joins the words with single spaces and no quotes, so the empty word shows
    // up as two spaces.
    EXPECT_EQ(job.line(), "echo a  b c");

    EXPECT_EQ(Popen(line_of({"silent"}), find_fake).communicate(), "");
}

TEST_F(JobsRunner, ExitRequestsAndFailuresEndOnlyTheJobAndAreLogged) {
    ::quvenor::testing::TempDir dir;
    const std::string log = dir.file("u.log");
    struct Case {
        std::string command, output, ending;
    } cases[] = {{"exits", "partial\n", "status -1"}, {"raises", "before\n", "ValueError: bad table"},
                 {"echo", "\n", "status 0"}};
    // Grows over the cases, because opening the same log again adds to it and does not empty it.
    std::string expected;
    for (const auto& c : cases) {
        Process job = Popen(line_of({c.command}), find_fake, JobLog::open(log));
        EXPECT_EQ(job.communicate(), c.output) << c.command;
        // Poll gives 0 even for the job that exits and the one that raises; their real ending
        // shows only in the log.
        EXPECT_EQ(job.poll(), 0) << c.command;
        const std::string err = c.command == "exits" ? "Processing ended due to: no table\n"
                                : c.command == "echo" ? "echo-err\n" : "";
        expected += "[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} start " + c.command + "\n" + err +
                    "[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} end " + c.command + ": " + c.ending + "\n";
    }
    // The pattern must match the whole log, so a stray or missing line fails too.
    EXPECT_THAT(dir.read("u.log"), MatchesRegex(expected));
    EXPECT_EQ(std::filesystem::status(log).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST_F(JobsRunner, KillGivesKilledUnlessTheJobHadAlreadyEnded) {
    Process job = Popen(line_of({"held"}), find_fake);
    gate.await_started();
    EXPECT_EQ(job.poll(), std::nullopt);
    // The gate is still closed here, so "killed" can only come back if communicate does not wait
    // for the worker.
    job.kill();
    EXPECT_EQ(job.communicate(), "killed");
    EXPECT_EQ(job.poll(), -9);
    gate.open();
    gate.await_finished();

    Process ended = Popen(line_of({"echo", "x"}), find_fake);
    // Only a job that has ended by itself polls 0, which makes sure the kill below comes too late
    // to cost any output.
    while (ended.poll() != 0) {
    }
    ended.kill();
    EXPECT_EQ(ended.communicate(), "x\n");
    // The late kill leaves the text alone but still turns the poll value from 0 into -9.
    EXPECT_EQ(ended.poll(), -9);
}

TEST_F(JobsRunner, AfterTerminateCommunicateReturnsWhileTheWorkerRuns) {
    Process job = Popen(line_of({"held"}), find_fake);
    gate.await_started();
    job.terminate();
    EXPECT_EQ(job.communicate(), "so far\n");
    EXPECT_EQ(job.poll(), 0);
    // Zero finished proves that communicate returned with the text printed so far while the worker
    // was still at the gate.
    EXPECT_EQ(gate.finished(), 0);
    gate.open();
    gate.await_finished();
}

TEST_F(JobsRunner, JobsNestAndTheCommandIsTheBaseNameOfTheFirstWord) {
    // This fake starts a job of its own and waits for it, which would hang if only one job could
    // run at a time.
    EXPECT_EQ(Popen(line_of({"nested"}), find_fake).communicate(), "outer got: inner\n");
    EXPECT_EQ(Popen(line_of({"/opt/backend/echo", "y"}), find_fake).communicate(), "y\n");
}

TEST_F(JobsRunner, WorkersLeaveCtrlCToTheCallersThread) {
    // The fake reports whether SIGINT is blocked in the thread that runs it.
    EXPECT_EQ(Popen(line_of({"sigint_mask"}), find_fake).communicate(), "blocked\n");
    sigset_t mask;
    ::pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    // With a null set, pthread_sigmask only reads the mask; starting a job must not leave SIGINT
    // blocked in the caller.
    EXPECT_EQ(sigismember(&mask, SIGINT), 0);
}

TEST_F(JobsRunner, UnknownOrEmptyNamesStartNothing) {
    ::quvenor::testing::TempDir dir;
    struct Case {
        JobLine line;
        std::string message;
    } cases[] = {{line_of({"nosuch", "a"}), "No module named 'nosuch'"},
                 {line_of({"./"}), "No module named ''"},
                 {line_of({""}), "No module named ''"},
                 {JobLine(), "No module named ''"}};
    for (const auto& c : cases) {
        // "./" has nothing after its last slash, so its base name is empty, like that of an empty
        // word or of a line with no words.
        try {
            Popen(c.line, find_fake, JobLog::open(dir.file("u.log")));
            ADD_FAILURE() << c.message;
        } catch (const ModuleNotFoundError& e) {
            EXPECT_EQ(e.kind(), "ModuleNotFoundError");
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
    // The lookup has to fail before a start line is written.
    EXPECT_EQ(dir.read("u.log"), "");
}

TEST_F(JobsRunner, AnInterruptEndsTheWaitAndLeavesTheJobRunning) {
    Process job = Popen(line_of({"held"}), find_fake);
    gate.await_started();
    core::interrupt::raise_flag();
    EXPECT_THROW(job.communicate(), core::Interrupted);
    // Lowered so that the flag cannot end the second wait below as well.
    core::interrupt::clear();
    EXPECT_EQ(job.poll(), std::nullopt);
    gate.open();
    // A wait that was broken off loses nothing: waiting again gives the text from before and after
    // the gate.
    EXPECT_EQ(job.communicate(), "so far\nafter\n");
}

}  // namespace
}  // namespace quvenor::jobs
