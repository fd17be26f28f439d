/*
 * Reruns the current test in a child process under an unprivileged user and reports the child's
 * result as its own. In the child the effective user is no longer root, so the same call returns
 * false and the test body runs.
 */
#include "support/unprivileged.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "core/process.hpp"
#include "support/temp_dir.hpp"

namespace quvenor::testing {

namespace {
constexpr int kNobody = 65534;
}

bool ran_unprivileged() {
    if (::geteuid() != 0) return false;
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string name = std::string(test->test_suite_name()) + "." + test->name();
    // Resolved here because /proc/self in the child would name another program.
    const std::string program = std::filesystem::read_symlink("/proc/self/exe").string();
    // The child's temporary folder is its own, wherever this process's TMPDIR lies.
    const TempDir tmpdir;
    // mkdtemp makes the folder accessible to its owner alone, so the child's user must own it.
    EXPECT_EQ(::chown(tmpdir.path().c_str(), kNobody, kNobody), 0);
    core::process::Options options;
    options.timeout = std::chrono::minutes(2);
    const std::string id = std::to_string(kNobody);
    const core::process::Result child =
        core::process::run({"env", "TMPDIR=" + tmpdir.path().string(), "setpriv", "--reuid=" + id, "--regid=" + id,
                            "--clear-groups", program, "--gtest_filter=" + name},
                           options);
    // The count matters as well as the status, since a filter that matches no test can also exit
    // with 0.
    EXPECT_TRUE(child.ok() && child.out.find("[  PASSED  ] 1 test.") != std::string::npos)
        << name << " run as user " << id << " (who must be able to reach the test program):\n"
        << child.out << child.err;
    return true;
}

}  // namespace quvenor::testing
