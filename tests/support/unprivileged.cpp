#include "support/unprivileged.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "core/process.hpp"

namespace quvenor::testing {

bool ran_unprivileged() {
    if (::geteuid() != 0) return false;
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string name = std::string(test->test_suite_name()) + "." + test->name();
    const std::string program = std::filesystem::read_symlink("/proc/self/exe").string();
    core::process::Options options;
    options.timeout = std::chrono::minutes(2);
    const core::process::Result child = core::process::run(
        {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", program, "--gtest_filter=" + name}, options);
    EXPECT_TRUE(child.ok() && child.out.find("[  PASSED  ] 1 test.") != std::string::npos)
        << name << " run as user 65534 (the test program and TMPDIR must be open to that user):\n"
        << child.out << child.err;
    return true;
}

}  // namespace quvenor::testing
