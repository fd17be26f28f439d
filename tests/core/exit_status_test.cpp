/*
 * Feeds from_ending each kind of ending, from no exception to a thrown int, and checks the status
 * it returns together with the text it writes to std::cerr.
 */
#include "core/exit_status.hpp"

#include <gtest/gtest.h>

#include <iostream>
#include <new>
#include <sstream>

#include "core/errors.hpp"

namespace quvenor::core::exit_status {
namespace {

TEST(RunReportExitStatus, EachEndingHasItsStatusAndOnlyFailuresAReport) {
    struct Case {
        std::exception_ptr ending;
        int status;
        const char* report;
    };
    // Only the low eight bits of a requested status remain: -3 becomes 256 - 3 = 253, and 999
    // becomes 999 - 3 * 256 = 231.
    const Case cases[] = {
        {nullptr, 0, ""},
        {std::make_exception_ptr(ExitRequest{0}), 0, ""},
        {std::make_exception_ptr(ExitRequest{61}), 61, ""},
        {std::make_exception_ptr(ExitRequest{-3}), 253, ""},
        {std::make_exception_ptr(ExitRequest{999}), 231, ""},
        {std::make_exception_ptr(Interrupted{}), 130, ""},
        {std::make_exception_ptr(ValueError("bad value")), 1, "quvenor: ValueError: bad value\n"},
        {std::make_exception_ptr(std::bad_alloc()), 1, "quvenor: MemoryError\n"},
        {std::make_exception_ptr(42), 1, "quvenor: RuntimeError: exception of unknown type\n"},
    };
    for (const auto& c : cases) {
        std::ostringstream err;
        std::streambuf* saved = std::cerr.rdbuf(err.rdbuf());
        int status = from_ending("quvenor", c.ending);
        // Restored before the checks and before err goes out of scope, or std::cerr would keep a
        // dangling buffer.
        std::cerr.rdbuf(saved);
        EXPECT_EQ(status, c.status) << c.report;
        EXPECT_EQ(err.str(), c.report);
    }
}

}  // namespace
}  // namespace quvenor::core::exit_status
