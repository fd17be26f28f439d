// Ctrl-C actions by phase, on the run's temporary files in a folder of their own.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "core/errors.hpp"
#include "core/interrupt.hpp"
#include "frontend/interrupts.hpp"
#include "frontend/zmk_state.hpp"
#include "runreport/run_report.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace quvenor;
namespace fs = std::filesystem;
namespace interrupts = frontend::interrupts;

class FrontendInterrupts : public ::testing::Test {
protected:
    void SetUp() override {
        previous_ = fs::current_path();
        fs::current_path(dir_.path());
        frontend::zmk_state::set_up();
        std::ofstream(frontend::zmk_state::cleanfile) << "a\n";
        std::ofstream(frontend::zmk_state::stubfile) << "pass\n";
        core::interrupt::install();
        core::interrupt::clear();
        interrupts::reset();
    }
    void TearDown() override {
        interrupts::reset();
        core::interrupt::clear();
        fs::current_path(previous_);
    }
    static void press() { core::interrupt::raise_flag(); }
    static std::vector<std::string> blurbs() {
        std::vector<std::string> texts;
        for (const auto& m : runreport::messages()) texts.push_back(m.mtype() + " " + std::to_string(m.level()) + " " + m.blurb());
        return texts;
    }

    runreport::FreshRunReport report_;
    quvenor::testing::TempDir dir_;
    fs::path previous_;
};

TEST_F(FrontendInterrupts, NothingPendingDoesNothing) {
    interrupts::install_ctrlchandler();
    EXPECT_NO_THROW(interrupts::check_interrupt());
    EXPECT_TRUE(fs::exists(frontend::zmk_state::cleanfile));
}

TEST_F(FrontendInterrupts, BeforeTheConnectionOnlyUnwinds) {
    press();
    EXPECT_THROW(interrupts::check_interrupt(), core::Interrupted);
    EXPECT_TRUE(blurbs().empty());
    EXPECT_TRUE(fs::exists(frontend::zmk_state::cleanfile));
    EXPECT_TRUE(fs::exists(frontend::zmk_state::stubfile));
}

TEST_F(FrontendInterrupts, CtrlchandlerDeletesBothFilesAndEndsWithMinusThree) {
    interrupts::install_ctrlchandler();
    press();
    try {
        interrupts::check_interrupt();
        FAIL() << "no exit request";
    } catch (const core::ExitRequest& e) {
        EXPECT_EQ(e.status, -3);
    }
    EXPECT_FALSE(fs::exists(frontend::zmk_state::cleanfile));
    EXPECT_FALSE(fs::exists(frontend::zmk_state::stubfile));
    EXPECT_EQ(blurbs(), std::vector<std::string>{"CRITICAL -3 CTRL-C: aborting."});

    press();  // a second Ctrl-C while the run unwinds records nothing
    EXPECT_THROW(interrupts::check_interrupt(), core::Interrupted);
    EXPECT_EQ(blurbs().size(), 1u);
}

TEST_F(FrontendInterrupts, Ctrlchandler2KeepsTheCleanedTable) {
    interrupts::install_ctrlchandler2();
    press();
    EXPECT_THROW(interrupts::check_interrupt(), core::Interrupted);
    EXPECT_TRUE(fs::exists(frontend::zmk_state::cleanfile));
    EXPECT_FALSE(fs::exists(frontend::zmk_state::stubfile));
    EXPECT_EQ(blurbs(), std::vector<std::string>{"CRITICAL -3 CTRL-C: interrupt training."});
}

TEST_F(FrontendInterrupts, AFolderInPlaceOfTheTableSurfacesWithoutACritical) {
    fs::remove(frontend::zmk_state::cleanfile);
    fs::create_directory(frontend::zmk_state::cleanfile);
    interrupts::install_ctrlchandler();
    press();
    try {
        interrupts::check_interrupt();
        FAIL() << "no failure";
    } catch (const core::OSError& e) {
        EXPECT_EQ(std::string(e.what()), "[Errno 21] Is a directory: '" + frontend::zmk_state::cleanfile + "'");
    }
    EXPECT_TRUE(blurbs().empty());
}

}  // namespace
