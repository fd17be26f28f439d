// Ctrl-C actions by phase, on the run's temporary files in a folder of their own: with the flag
// raised in this process, and with a real SIGINT sent to a child process in the middle of a wait.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "core/errors.hpp"
#include "core/exit_status.hpp"
#include "core/interrupt.hpp"
#include "frontend/interrupts.hpp"
#include "frontend/run_files.hpp"
#include "pty_child.hpp"
#include "runreport/run_report.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace quvenor;
namespace fs = std::filesystem;
namespace interrupts = frontend::interrupts;

// Checks what a pending interrupt does by setting a phase's handler, making the interrupt pending
// and calling check_interrupt(). The outcome is read from three places: the exception thrown, the
// files left on disk and the messages in the run report. The pending flag, the handler in force
// and the working directory belong to the whole process, so the fixture resets them around each
// test. interrupted_child() goes through the same order of calls in a separate process and carries
// on to the end of a run, where the exception becomes an exit status.
class FrontendInterrupts : public ::testing::Test {
protected:
    void SetUp() override {
        // The names in files_ are relative, so the working directory decides where the files land.
        // It has to change before the files are written, and the old one is kept for TearDown.
        previous_ = fs::current_path();
        fs::current_path(dir_.path());
        std::ofstream(files_.cleanfile) << "a\n";
        std::ofstream(files_.stubfile) << "pass\n";
        core::interrupt::install();
        // A flag left pending by an earlier test would make the first check_interrupt() here
        // throw.
        core::interrupt::clear();
        interrupts::reset();
    }
    void TearDown() override {
        interrupts::reset();
        core::interrupt::clear();
        // TearDown runs before the members are destroyed, so the process has left the folder by
        // the time dir_ goes.
        fs::current_path(previous_);
    }
    // Names no signal, and the handlers then report CTRL-C; the SIGTERM test passes its signal
    // itself.
    static void press() { core::interrupt::raise_flag(); }
    // Flattens each message to "type level text", so one comparison of vectors checks kind, code,
    // wording, order and count together.
    static std::vector<std::string> blurbs() {
        std::vector<std::string> texts;
        for (const auto& m : runreport::messages()) texts.push_back(m.mtype() + " " + std::to_string(m.level()) + " " + m.blurb());
        return texts;
    }

    runreport::FreshRunReport report_;
    quvenor::testing::TempDir dir_;
    fs::path previous_;
    // Taken once per test, so the files written in SetUp and the ones handed to a handler have the
    // same names.
    const frontend::RunFiles files_ = frontend::RunFiles::now();
};

TEST_F(FrontendInterrupts, NothingPendingDoesNothing) {
    interrupts::install_ctrlchandler(files_);
    EXPECT_NO_THROW(interrupts::check_interrupt());
    EXPECT_TRUE(fs::exists(files_.cleanfile));
}

// No handler is installed after the reset in SetUp, so the check has nothing to run and just
// throws.
TEST_F(FrontendInterrupts, BeforeTheConnectionOnlyUnwinds) {
    press();
    EXPECT_THROW(interrupts::check_interrupt(), core::Interrupted);
    EXPECT_TRUE(blurbs().empty());
    EXPECT_TRUE(fs::exists(files_.cleanfile));
    EXPECT_TRUE(fs::exists(files_.stubfile));
}

TEST_F(FrontendInterrupts, CtrlchandlerDeletesBothFilesAndEndsWithMinusThree) {
    interrupts::install_ctrlchandler(files_);
    press();
    try {
        interrupts::check_interrupt();
        FAIL() << "no exit request";
    } catch (const core::ExitRequest& e) {
        // The request carries -3 itself; a process ending with it shows 256 - 3 = 253, the status
        // the child test expects.
        EXPECT_EQ(e.status, -3);
    }
    EXPECT_FALSE(fs::exists(files_.cleanfile));
    EXPECT_FALSE(fs::exists(files_.stubfile));
    EXPECT_EQ(blurbs(), std::vector<std::string>{"CRITICAL -3 CTRL-C: aborting."});

    press();  // a second Ctrl-C while the run unwinds records nothing
    EXPECT_THROW(interrupts::check_interrupt(), core::Interrupted);
    EXPECT_EQ(blurbs().size(), 1u);
}

// This handler throws Interrupted and not ExitRequest, so a caller can catch it and let the run go
// on, as the child does in its RigorousBuild phase.
TEST_F(FrontendInterrupts, Ctrlchandler2KeepsTheCleanedTable) {
    interrupts::install_ctrlchandler2(files_);
    press();
    EXPECT_THROW(interrupts::check_interrupt(), core::Interrupted);
    EXPECT_TRUE(fs::exists(files_.cleanfile));
    EXPECT_FALSE(fs::exists(files_.stubfile));
    EXPECT_EQ(blurbs(), std::vector<std::string>{"CRITICAL -3 CTRL-C: interrupt training."});
}

// SIGTERM ends the run whatever the handler in force: both files go and the run ends with 143,
// also during a rigorous build, which Ctrl-C only cuts short.
TEST_F(FrontendInterrupts, SigtermEndsTheRunWith143UnderEitherHandler) {
    for (void (*install)(const frontend::RunFiles&) :
         {interrupts::install_ctrlchandler, interrupts::install_ctrlchandler2}) {
        // The pass before has used its handler and deleted both files, so all of it is set up
        // again. The report is not emptied, which is why two messages are expected after the loop.
        interrupts::reset();
        std::ofstream(files_.cleanfile) << "a\n";
        std::ofstream(files_.stubfile) << "pass\n";
        install(files_);
        core::interrupt::raise_flag(SIGTERM);
        try {
            interrupts::check_interrupt();
            FAIL() << "no exit request";
        } catch (const core::ExitRequest& e) {
            // 143 is 128 + 15, the number of SIGTERM.
            EXPECT_EQ(e.status, 143);
        }
        // The check uses up the pending flag, while terminated() still answers true after the
        // loop.
        EXPECT_FALSE(core::interrupt::pending());
        EXPECT_FALSE(fs::exists(files_.cleanfile));
        EXPECT_FALSE(fs::exists(files_.stubfile));
    }
    EXPECT_EQ(blurbs(), (std::vector<std::string>{"CRITICAL 143 SIGTERM: aborting.", "CRITICAL 143 SIGTERM: aborting."}));
    EXPECT_TRUE(core::interrupt::terminated());
}

TEST_F(FrontendInterrupts, AFolderInPlaceOfTheTableSurfacesWithoutACritical) {
    fs::remove(files_.cleanfile);
    // Deleting a directory as if it were a file fails, and that error has to come out before the
    // handler records its message.
    fs::create_directory(files_.cleanfile);
    interrupts::install_ctrlchandler(files_);
    press();
    try {
        interrupts::check_interrupt();
        FAIL() << "no failure";
    } catch (const core::OSError& e) {
        EXPECT_EQ(std::string(e.what()), "[Errno 21] Is a directory: '" + files_.cleanfile + "'");
    }
    EXPECT_TRUE(blurbs().empty());
}

// Selects the handler the child installs: none, install_ctrlchandler or install_ctrlchandler2.
enum class Phase { BeforeConnection, Run, RigorousBuild };

// A child that waits for Ctrl-C in `phase` (in a folder holding the run's two files, or a folder in
// place of the cleaned table) and then writes what is left: "returned" when the wait ended
// normally, the recorded messages and which files remain. Its status is the launcher's.
quvenor::testing::ChildRun interrupted_child(Phase phase, bool folder_for_table = false) {
    quvenor::testing::TempDir dir;
    const std::string folder = dir.path().string();
    return quvenor::testing::run_child(
        [=] {
            fs::current_path(folder);
            runreport::FreshRunReport report;
            const frontend::RunFiles files = frontend::RunFiles::now();
            if (folder_for_table) {
                fs::create_directory(files.cleanfile);
            } else {
                std::ofstream(files.cleanfile) << "a\n";
            }
            std::ofstream(files.stubfile) << "pass\n";
            core::interrupt::install();
            if (phase == Phase::Run) interrupts::install_ctrlchandler(files);
            if (phase == Phase::RigorousBuild) interrupts::install_ctrlchandler2(files);
            std::exception_ptr ending;
            try {
                // Flushed at once because the parent holds its signal back until it reads this
                // line. install() has already run, so SIGINT meets the program's own handling.
                std::cout << "waiting" << std::endl;
                try {
                    core::interrupt::sleep_for(std::chrono::seconds(20));
                } catch (const core::Interrupted&) {
                    try {
                        // In the Run phase this throws ExitRequest, which passes the inner catch
                        // and reaches the outer one.
                        interrupts::check_interrupt();
                    } catch (const core::Interrupted&) {
                        if (phase != Phase::RigorousBuild) throw;  // the build's wait ends; the run goes on
                    }
                }
                std::cout << "returned\n";
            } catch (...) {
                // Kept so that the messages and files can be printed before the status is worked
                // out; it stays null after a normal end, which gives 0.
                ending = std::current_exception();
            }
            for (const auto& m : runreport::messages()) std::cout << m.blurb() << "\n";
            std::cout << "table " << fs::exists(files.cleanfile) << " stub "
                      << fs::exists(files.stubfile) << "\n";
            return core::exit_status::from_ending("quvenor", ending);
        },
        false,
        [](quvenor::testing::ChildControl& child) {
            ASSERT_TRUE(child.wait_for("waiting\n"));
            child.signal(SIGINT);
        });
}

TEST(FrontendInterruptsChild, ARealSigintByPhase) {
    auto run = interrupted_child(Phase::BeforeConnection);
    // 130 is 128 + 2, the number of SIGINT.
    EXPECT_EQ(run.status, 130);
    EXPECT_EQ(run.output, "waiting\ntable 1 stub 1\n");

    run = interrupted_child(Phase::Run);
    EXPECT_EQ(run.status, 253);
    EXPECT_EQ(run.output, "waiting\nCTRL-C: aborting.\ntable 0 stub 0\n");

    run = interrupted_child(Phase::RigorousBuild);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.output, "waiting\nreturned\nCTRL-C: interrupt training.\ntable 1 stub 0\n");

    run = interrupted_child(Phase::Run, true);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.output.substr(0, 8), "waiting\n");
    EXPECT_NE(run.output.find("quvenor: IsADirectoryError: [Errno 21] Is a directory: 'clean"), std::string::npos)
        << run.output;
    EXPECT_EQ(run.output.find("CTRL-C"), std::string::npos) << run.output;
}

}  // namespace
