// The yes/no prompt: answers given in advance, a redirected standard input, and a terminal on
// which the test types, in child processes.
#include "frontend/ask.hpp"

#include <gtest/gtest.h>

#include "core/errors.hpp"
#include "core/interrupt.hpp"
#include "frontend/interrupts.hpp"
#include "pty_child.hpp"
#include "runreport/run_report.hpp"

namespace {

using quvenor::frontend::ask;
using quvenor::testing::ChildControl;
using quvenor::testing::run_child;

const std::string QUESTION = "Running quvenor will overwrite existing a.py. OK? [y/N]";

// The child asks once and then shows the answer between < and >.
std::function<int()> asking(const std::string& question, bool override, bool quiet) {
    return [=] {
        const std::string answer = ask(question, override, quiet);
        std::cout << "<" << answer << ">";
        return 0;
    };
}

TEST(FrontendAsk, AnsweredWithoutReading) {
    struct Case {
        bool override, quiet, terminal;
        std::string shown;
    };
    const std::string no = " no (specify --yes or run in an interactive terminal)";
    const Case cases[] = {
        {true, false, false, QUESTION + " yes\n<y>"},
        {true, true, false, "<y>"},
        {true, true, true, "<y>"},  // a terminal plays no part then
        {false, false, false, QUESTION + no + "\n<n>"},
        {false, true, false, "<n>"},
    };
    for (const Case& c : cases) {
        const auto run = run_child(asking(QUESTION, c.override, c.quiet), c.terminal);
        EXPECT_EQ(run.status, 0);
        std::string shown = run.output;
        if (c.terminal) shown.erase(0, shown.find('<'));
        EXPECT_EQ(shown, c.shown) << c.override << c.quiet << c.terminal;
    }
    // The question's own blanks stay in front of the automatic answer's.
    const auto run = run_child(asking("Continue? (y/N)  ", true, false), false);
    EXPECT_EQ(run.output, "Continue? (y/N)   yes\n<y>");
}

TEST(FrontendAsk, OnATerminalTheLineAsTyped) {
    struct Case {
        std::string typed;
        std::string answer;
    };
    const Case cases[] = {
        {" Yes \n", " Yes "},
        {"\n", ""},
        {"y\nmore\n", "y"},
        {"\x04", ""},  // Ctrl-D: the input ends, a refusal
    };
    for (const Case& c : cases) {
        const auto run = run_child(asking("Go on? (y/N)  ", false, true), true, [&](ChildControl& child) {
            ASSERT_TRUE(child.wait_for("Go on? (y/N)  "));
            child.type(c.typed);
        });
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.output.substr(0, 14), "Go on? (y/N)  ") << "the question is shown even when quiet";
        const auto open = run.output.rfind('<');
        ASSERT_NE(open, std::string::npos) << run.output;
        EXPECT_EQ(run.output.substr(open), "<" + c.answer + ">") << run.output;
    }
}

TEST(FrontendAsk, CtrlCWhileWaitingRunsTheHandler) {
    const auto run = run_child(
        [] {
            quvenor::runreport::FreshRunReport report;
            quvenor::core::interrupt::install();
            quvenor::frontend::interrupts::install_ctrlchandler({});  // a run without files yet
            try {
                ask(QUESTION, false, false);
                return 1;
            } catch (const quvenor::core::ExitRequest& request) {
                return request.status;
            }
        },
        true,
        [](ChildControl& child) {
            ASSERT_TRUE(child.wait_for("[y/N]"));
            child.signal(SIGINT);
        });
    EXPECT_EQ(run.status, 253);
}

}  // namespace
