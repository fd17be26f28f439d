/*
 * Checks the message type and the run report document that collects messages. One test builds
 * messages with different attachments and compares their two dictionary forms; the other records
 * messages and follows the document from its empty state through two appends.
 */
#include "runreport/run_report.hpp"

#include <gtest/gtest.h>

#include <new>

#include "core/errors.hpp"
#include "core/pytext.hpp"
#include "run_fixture.hpp"

namespace quvenor::runreport {
namespace {

using RunReport = RunFixture;

// Yields a failure that was really thrown, for errors raised by a function and not built directly.
// The returned pointer keeps the exception alive after the handler ends; if raise does not throw,
// the result is null.
std::exception_ptr caught(const std::function<void()>& raise) {
    try {
        raise();
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

TEST(RunReportMessage, ErrTextAndStateFormFollowWhatIsAttached) {
    struct Case {
        const char* what;
        Attached attached;
        const char* err;
        bool state_has_err;
    };
    // No attachment and a null exception pointer both read as "None", yet an empty text counts as
    // attached and gives "". The bad_alloc row also expects "", not the exception's what() text.
    const Case cases[] = {
        {"nothing", {}, "None", false},
        {"a null failure", std::exception_ptr(), "None", false},
        {"a failure", std::make_exception_ptr(core::ValueError("bad value")), "bad value", true},
        {"a failure without text", std::make_exception_ptr(core::ValueError("")), "", true},
        {"an OS failure", caught([] { core::OSError::raise(EACCES, "r.json"); }),
         "[Errno 13] Permission denied: 'r.json'", true},
        {"a failure of the runtime", std::make_exception_ptr(std::bad_alloc()), "", true},
        {"an exit request", std::make_exception_ptr(core::ExitRequest{-3}), "-3", true},
        {"an interrupt", std::make_exception_ptr(core::Interrupted{}), "", true},
        {"a text", "a text 'as is' ", "a text 'as is' ", true},
        {"the empty text", "", "", true},
    };
    for (const auto& c : cases) {
        Message m("CRITICAL", "b", 52, c.attached);
        std::string tail = "'mtype': 'CRITICAL', 'blurb': 'b', 'level': 52";
        EXPECT_EQ(core::py::repr(m.mapping()), "{" + tail + ", 'err': " + core::py::repr_str(c.err) + "}") << c.what;
        // The mapping has err in every case, whereas the state form drops it when nothing is
        // attached: the first row ends at 'level': 52.
        EXPECT_EQ(core::py::repr(m.state()),
                  "{" + tail + (c.state_has_err ? ", 'err': " + core::py::repr_str(c.err) : "") + "}")
            << c.what;
    }
}

TEST_F(RunReport, DocumentStartsWithItsKeysInOrderAndMessagesOnlyAppend) {
    EXPECT_EQ(report_json(),
              R"({"command": [], "session": {"warnings": 0, "errors": 0, "notes": 0, "messages": []}, "messages": []})");
    const Message& first = record_message(Message("INFO", "same", 7, std::make_exception_ptr(core::Interrupted{})));
    EXPECT_EQ(first.level(), 7);
    // Same type, text and level as before, yet it becomes a second entry, so equal messages are
    // not merged. Only err differs: "" for the interrupt, "None" for no attachment.
    record_message(Message("INFO", "same", 7));
    EXPECT_EQ(report_json(), R"({"command": [], "session": {"warnings": 0, "errors": 0, "notes": 0, "messages": []}, )"
                             R"("messages": [{"mtype": "INFO", "blurb": "same", "level": 7, "err": ""}, )"
                             R"({"mtype": "INFO", "blurb": "same", "level": 7, "err": "None"}]})");
    ASSERT_EQ(messages().size(), 2u);
    EXPECT_TRUE(messages()[0].error().failure());
    EXPECT_TRUE(messages()[1].error().is_none());
    // Recording alone writes no log line and, as the document above shows, leaves the session
    // counters at 0.
    EXPECT_EQ(log, "");
    // Both accessors must lead to the same object, so that a holder of report_data sees later
    // messages.
    EXPECT_EQ(report_data().get(), &report_output());
}

}  // namespace
}  // namespace quvenor::runreport
