// The progress spinner as a terminal shows it, in child processes on a pseudo-terminal or a pipe.
#include "frontend/spinner.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "core/errors.hpp"
#include "core/interrupt.hpp"
#include "frontend/interrupts.hpp"
#include "frontend/run_files.hpp"
#include "pty_child.hpp"
#include "runreport/run_report.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace quvenor;
using frontend::Spinner;
using quvenor::testing::run_child;

// One step of `seconds` with the spinner at `level`, drawn on the process's standard output.
int one_step(long level, double seconds) {
    // Sets the level for this process only; each test calls this inside a forked child, so the
    // level never reaches the next test.
    Spinner::set_verbose_level(level);
    {
        // The inner block ends the step: the spinner is destroyed before the return, so its
        // completion text is in std::cout when run_child flushes it and leaves through _Exit.
        Spinner spinner("Working...");
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    }
    return 0;
}

// The text after the message: pairs of a cycle character and a backspace, in the cycle
// order from "-", then the completion; false when anything else stands there.
bool turns_then(const std::string& shown, const std::string& message, const std::string& completion, int& turns) {
    if (shown.compare(0, message.size(), message) != 0) return false;
    static const std::string CYCLE = "-/|\\";
    std::size_t at = message.size();
    turns = 0;
    // Looks one character ahead, so a character counts as a turn only when a backspace follows.
    // For "Working...-\b/\bdone. \r\n", `at` goes 10, 12, 14; the "d" is followed by "o", so the
    // loop stops with two turns and leaves "done. \r\n" to compare.
    while (at + 1 < shown.size() && shown[at + 1] == '\b') {
        if (shown[at] != CYCLE[static_cast<std::size_t>(turns) % 4]) return false;
        at += 2;
        ++turns;
    }
    return shown.substr(at) == completion;
}

TEST(FrontendSpinner, TurnsOnATerminalAndEndsTheLine) {
    const auto run = run_child([] { return one_step(1, 0.55); });
    // A child whose body throws gives 99, so its partial text is not judged.
    ASSERT_EQ(run.status, 0);
    int turns = 0;
    EXPECT_TRUE(turns_then(run.output, "Working...", "done. \r\n", turns)) << run.output;
    EXPECT_GE(turns, 4) << run.output;  // past one whole cycle, back at "-"
    EXPECT_LE(turns, 7) << run.output;
}

TEST(FrontendSpinner, VerbosityTwoAddsTheDuration) {
    // A step of no length reads "< 1s" unless it happens to cross a second boundary.
    std::string output;
    for (int attempt = 0; attempt < 3; ++attempt) {
        output = run_child([] { return one_step(2, 0); }).output;
        // "1s" is also part of "< 1s", hence the two searches: only a duration of "1s" without the
        // "< " is tried again. Output with no duration at all stops the loop and fails below.
        if (output.find("1s") == std::string::npos || output.find("< 1s") != std::string::npos) break;
    }
    int turns = 0;
    EXPECT_TRUE(turns_then(output, "Working...", "done. < 1s\r\n", turns)) << output;
}

TEST(FrontendSpinner, RedirectedOnlyTheMessageAndNoThread) {
    const auto run = run_child(
        [] {
            Spinner::set_verbose_level(2);
            Spinner spinner("Working...");
            std::cout.flush();
            std::size_t threads = 0;
            // Linux keeps one entry here per thread. The spinner is still alive while they are
            // counted, so a drawing thread of its own would make the exit status 2.
            for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task")) ++threads;
            return static_cast<int>(threads);
        },
        false);
    EXPECT_EQ(run.status, 1);  // the test's own thread only
    // The spinner has been destroyed by the time the child ends, so this also shows that a
    // redirected step writes no completion, even at level 2.
    EXPECT_EQ(run.output, "Working...");
}

TEST(FrontendSpinner, VerbosityZeroWritesNothing) {
    const auto run = run_child([] { return one_step(0, 0.25); });
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.output, "");
}

TEST(FrontendSpinner, EveryOneOfManyShortStepsEndsItsLine) {
    const auto run = run_child([] {
        Spinner::set_verbose_level(1);
        for (int i = 0; i < 200; ++i) Spinner spinner("Step");
        return 0;
    });
    ASSERT_EQ(run.status, 0);
    std::size_t lines = 0;
    for (std::size_t start = 0; start < run.output.size(); ++lines) {
        const std::size_t end = run.output.find("\r\n", start);
        // Must stop the test here: npos + 2 wraps round to 1, which would send `start` back and
        // repeat the search.
        ASSERT_NE(end, std::string::npos) << run.output.substr(start);
        int turns = 0;
        EXPECT_TRUE(turns_then(run.output.substr(start, end + 2 - start), "Step", "done. \r\n", turns));
        start = end + 2;
    }
    EXPECT_EQ(lines, 200u);
}

TEST(FrontendSpinner, CtrlCDuringAStepStillEndsTheLine) {
    quvenor::testing::TempDir dir;
    const std::string folder = dir.path().string();
    const auto run = run_child(
        [folder] {
            // Changes the folder of the child alone; the run's files have names without a folder
            // and so land in the temporary one.
            std::filesystem::current_path(folder);
            runreport::FreshRunReport report;
            const frontend::RunFiles files = frontend::RunFiles::now();
            std::ofstream(files.cleanfile) << "a\n";
            core::interrupt::install();
            frontend::interrupts::install_ctrlchandler(files);
            Spinner::set_verbose_level(1);
            try {
                // The ExitRequest raised in the inner handler leaves this block first, which
                // destroys the spinner. Its line is therefore ended before the outer handler
                // prints.
                Spinner spinner("Working...");
                try {
                    core::interrupt::sleep_for(std::chrono::seconds(20));
                } catch (const core::Interrupted&) {
                    frontend::interrupts::check_interrupt();
                }
                return 1;  // the wait was not cut short
            } catch (const core::ExitRequest& request) {
                for (const auto& m : runreport::messages()) std::cout << m.blurb() << "\n";
                std::cout << (std::filesystem::exists(files.cleanfile) ? "kept" : "gone") << "\n";
                return request.status;
            }
        },
        true,
        [](quvenor::testing::ChildControl& child) {
            // The first turn shows that the handlers, installed before the spinner, are in place,
            // so the signal cannot come too early.
            ASSERT_TRUE(child.wait_for("Working...-"));
            child.signal(SIGINT);
        });
    EXPECT_EQ(run.status, 253);
    // The number of turns before the signal varies, so the comparison starts at the completion.
    const auto end = run.output.find("done. \r\n");
    ASSERT_NE(end, std::string::npos) << run.output;
    EXPECT_EQ(run.output.substr(end), "done. \r\nCTRL-C: aborting.\r\ngone\r\n");
}

}  // namespace
