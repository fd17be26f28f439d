/*
 * Runs the message operations and compares the traces each one leaves: the entry in the run
 * report, the session's counters and texts, the log record and the pending critical exit code. The
 * operations change shared run state, so the table test starts a fresh run report for each row.
 * The later tests cover repeated critical messages and attached failures.
 */
#include "runreport/messages.hpp"

#include <gtest/gtest.h>

#include "core/errors.hpp"
#include "core/pytext.hpp"
#include "run_fixture.hpp"
#include "runreport/session.hpp"

namespace quvenor::runreport {
namespace {

using Messages = RunFixture;

// Puts the notes, warnings and errors counts and the message texts into one comparable string: a
// single note "a" gives "[1, 0, 0, ['a']]".
std::string counters() {
    const core::Value& s = get_session();
    return core::py::repr(core::Value::list({s["notes"], s["warnings"], s["errors"], s["messages"]}));
}

TEST_F(Messages, EachOperationRecordsCountsAndLogsInItsGrade) {
    struct Case {
        std::function<void(std::string_view)> operation;
        const char* message;  // repr of the recorded message, "" for none
        const char* counters;
        const char* record;
    };
    // A critical message raises the errors count, having no counter of its own, and report only
    // logs. The text holds %s, {} and a trailing space to show that it is neither formatted nor
    // trimmed on its way to the report, the session or the log.
    const Case cases[] = {
        {[](std::string_view m) { note(m); },
         "{'mtype': 'NOTE', 'blurb': 'text %s {} ', 'level': 0, 'err': 'None'}", "[1, 0, 0, ['text %s {} ']]",
         "DEBUG"},
        {[](std::string_view m) { warning(m); },
         "{'mtype': 'WARNING', 'blurb': 'text %s {} ', 'level': 0, 'err': 'None'}", "[0, 1, 0, ['text %s {} ']]",
         "WARNING"},
        {[](std::string_view m) { error(m); },
         "{'mtype': 'ERROR', 'blurb': 'text %s {} ', 'level': 0, 'err': 'None'}", "[0, 0, 1, ['text %s {} ']]",
         "ERROR"},
        {[](std::string_view m) { critical(-3, m); },
         "{'mtype': 'CRITICAL', 'blurb': 'text %s {} ', 'level': -3, 'err': 'None'}", "[0, 0, 1, ['text %s {} ']]",
         "CRITICAL"},
        {[](std::string_view m) { report(m, -1); }, "", "[0, 0, 0, []]", "DEBUG"},
    };
    for (const auto& c : cases) {
        FreshRunReport fresh;
        // A fresh run report does not empty the fixture's log, so the previous row's record has to
        // be dropped here.
        log.clear();
        c.operation("text %s {} ");
        const core::Value& list = report_output()["messages"];
        EXPECT_EQ(list.size() == 0 ? "" : core::py::repr(list[0]), c.message) << c.record;
        EXPECT_EQ(counters(), c.counters) << c.message;
        EXPECT_EQ(log, std::string(c.record) + " messages.cpp text %s {} \n") << c.message;
        bool is_critical = std::string_view(c.record) == "CRITICAL";
        EXPECT_EQ(core::py::repr(get_critical_exit_code()), is_critical ? "-3" : "None") << c.message;
    }
}

TEST_F(Messages, CriticalRecordsThePendingStatusAndEndsNothing) {
    critical(52, "first");
    critical(53, "second");
    // The later status replaces the earlier one, while both messages keep their own level, 52 and
    // 53.
    EXPECT_EQ(core::py::repr(get_critical_exit_code()), "53");
    EXPECT_EQ(counters(), "[0, 0, 2, ['first', 'second']]");
    const core::Value& list = report_output()["messages"];
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]["level"].as_int(), 52);
    EXPECT_EQ(list[1]["level"].as_int(), 53);
    // The session was changed in place: the store's own debug line never appears.
    EXPECT_EQ(log, "CRITICAL messages.cpp first\nCRITICAL messages.cpp second\n");
}

TEST_F(Messages, AnAttachedFailureFollowsTheRecordAndBecomesErr) {
    error("failed", std::make_exception_ptr(core::ValueError("bad value")));
    warning("no text", std::make_exception_ptr(core::ValueError("")));
    note("with a text", "not a failure");
    // An attached exception adds a line with its type, followed by its text if it has one. An
    // attached plain string reaches err but not the log.
    EXPECT_EQ(log,
              "ERROR messages.cpp failed\nValueError: bad value\n"
              "WARNING messages.cpp no text\nValueError\n"
              "DEBUG messages.cpp with a text\n");
    const core::Value& list = report_output()["messages"];
    EXPECT_EQ(list[0]["err"].as_str(), "bad value");
    EXPECT_EQ(list[1]["err"].as_str(), "");
    EXPECT_EQ(list[2]["err"].as_str(), "not a failure");
}

}  // namespace
}  // namespace quvenor::runreport
