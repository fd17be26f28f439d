#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>

#include "core/process.hpp"
#include "support/paths.hpp"
#include "support/sanitizers.hpp"

namespace quvenor::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// A library's thread-local block 16 bytes past a page boundary: the sanitizers' runtime takes it
// for a block of an old glibc and its tracer faulted at exit. The leak check stays on: a block
// reachable only from the thread-local variable is no leak, a dropped one is.
TEST(LeakCheck, AThreadLocalBlockAtAPageBoundaryEndsCleanlyAndLeaksAreStillFound) {
    if (!kAddressSanitizer) GTEST_SKIP() << "the leak check runs in the sanitized builds";
    const std::string folder = build_dir() + "/tests/sanitizers/";
    const struct {
        std::string mode;
        bool leaks;
    } cases[] = {{"", false}, {"held", false}, {"leak", true}};
    for (const auto& c : cases) {
        core::process::Options options;
        options.env = std::map<std::string, std::string>{{"PATH", "/usr/bin:/bin"}};
        const auto run = core::process::run(
            {folder + "thread_local_probe", folder + "thread_local_block.so", c.mode}, options);
        ASSERT_THAT(run.out, ::testing::MatchesRegex("0x[0-9a-f]+\n")) << c.mode << "\n" << run.err;
        EXPECT_EQ(std::stoull(run.out, nullptr, 16) % 4096, 16u) << c.mode << ": the block is elsewhere";
        EXPECT_THAT(run.err, Not(HasSubstr("Tracer caught signal"))) << c.mode;
        if (c.leaks) {
            EXPECT_NE(run.exit_status, 0) << c.mode;
            EXPECT_THAT(run.err, HasSubstr("LeakSanitizer: detected memory leaks")) << c.mode;
            EXPECT_THAT(run.err, HasSubstr("Direct leak of 200 byte(s) in 1 object(s)")) << c.mode;
        } else {
            EXPECT_EQ(run.exit_status, 0) << c.mode << "\n" << run.err;
            EXPECT_EQ(run.err, "") << c.mode;
        }
    }
}

}  // namespace
}  // namespace quvenor::testing
