/*
 * Hands a script to the system's python3 and returns what it printed.
 */
#include "support/python_oracle.hpp"

#include <gtest/gtest.h>

#include "core/process.hpp"

namespace quvenor::testing {

std::string python(const std::string& script, const std::string& input) {
    core::process::Options options;
    options.stdin_text = input;
    options.timeout = std::chrono::minutes(2);
    auto result = core::process::run({"/usr/bin/python3", "-c", script}, options);
    // EXPECT rather than ASSERT, which cannot be used in a function returning a value.
    EXPECT_TRUE(result.ok()) << "python3 failed:\n" << result.err;
    return result.out;
}

}  // namespace quvenor::testing
