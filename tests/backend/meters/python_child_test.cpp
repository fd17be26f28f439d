/*
 * Runs a real Python child through run_python twice, with the server policy off and then on, and
 * compares what the child reports about its environment, working folder and resource limits. A
 * second test checks how python_time_limit reads ZMKPYTHONTIMEOUT, the setting that also decides
 * the child's CPU limit.
 */
#include "backend/meters/python_child.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "core/errors.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace quvenor::meters {
namespace {

// LC_CTYPE is left out because Python may set it itself at startup under the C locale.
const char* PROBE = R"(import os, resource, sys
print(sorted(k for k in os.environ if k != 'LC_CTYPE'))
print(os.environ.get('HOME') == os.getcwd())
for name in ('RLIMIT_CORE', 'RLIMIT_CPU', 'RLIMIT_FSIZE', 'RLIMIT_AS'):
    print(name, resource.getrlimit(getattr(resource, name))[0])
sys.stderr.write('to the job\n')
)";

TEST(MetersPythonChild, ServerPolicyClearsTheEnvironmentAndLimitsTheChild) {
    quvenor::testing::TempDir dir;
    quvenor::testing::ScopedEnv secret("QUVENOR_TEST_SECRET", "s3cret");
    quvenor::testing::ScopedEnv limit("ZMKPYTHONTIMEOUT", "30");
    std::ostringstream out, err;
    core::commands::JobIO io{out, err, "ostrelle"};

    const std::string inherited = run_python({"-c", PROBE}, dir.path().string(), io).out;
    EXPECT_NE(inherited.find("QUVENOR_TEST_SECRET"), std::string::npos);
    EXPECT_EQ(err.str(), "to the job\n");

    // The policy outlives the call, so it is switched off before the checks and later tests run
    // without it.
    set_server_policy(true);
    const std::string limited = run_python({"-c", PROBE}, dir.path().string(), io).out;
    set_server_policy(false);
    EXPECT_EQ(limited.substr(0, limited.find('\n')), "['HOME', 'LANG', 'PATH']");
    // True says that HOME is the child's working folder; the 30 is the setting made above.
    EXPECT_NE(limited.find("True\nRLIMIT_CORE 0\nRLIMIT_CPU 30\nRLIMIT_FSIZE 1073741824\nRLIMIT_AS 8589934592\n"),
              std::string::npos)
        << limited;
}

TEST(MetersPythonChild, TimeLimitSetting) {
    {
        quvenor::testing::ScopedEnv unset("ZMKPYTHONTIMEOUT", std::nullopt);
        EXPECT_EQ(python_time_limit(), std::chrono::seconds(86400));
    }
    quvenor::testing::ScopedEnv bad("ZMKPYTHONTIMEOUT", "soon");
    EXPECT_THROW(python_time_limit(), core::ValueError);
}

}  // namespace
}  // namespace quvenor::meters
