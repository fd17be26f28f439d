// The blocks of sandbox uids: two running services never hold the same one.
#include "cloudservice/uid_block.hpp"

#include <gtest/gtest.h>

#include <optional>

#include "core/errors.hpp"
#include "support/temp_dir.hpp"

namespace quvenor::cloudservice {
namespace {

// Two services whose folders pick the same block (one folder stands for both here): the second
// takes the next block while the first runs, and the picked one again once it has ended.
TEST(UidBlock, AServiceTakesABlockThatNoRunningServiceHolds) {
    quvenor::testing::TempDir dir;
    const std::string locks = dir.file("locks");
    const std::string state = dir.path().string();
    std::optional<UidBlock> first(std::in_place, locks, state);
    const unsigned picked = first->block();
    const UidBlock second(locks, state);
    EXPECT_EQ(second.block(), (picked + 1) % kUidBlocks);
    EXPECT_NE(first->uid_of("u1"), second.uid_of("u1"));
    first.reset();
    const UidBlock third(locks, state);
    EXPECT_EQ(third.block(), picked);
    // Without a folder of lock files, the picked block.
    EXPECT_EQ(UidBlock(dir.file("none/locks"), state).block(), picked);
}

TEST(UidBlock, EachUserHasTheUidAtHerNumberInTheBlock) {
    quvenor::testing::TempDir dir;
    const UidBlock block(dir.file("locks"), dir.path().string());
    const unsigned base = kFirstSandboxUid + block.block() * kUidsPerBlock;
    EXPECT_EQ(block.uid_of("u1"), base + 1);
    EXPECT_EQ(block.uid_of("u65535"), base + 65535);
    for (const char* bad : {"u0", "u65536", "u", "x1", "u1a", "u-1"}) {
        EXPECT_THROW(static_cast<void>(block.uid_of(bad)), core::RuntimeError) << bad;
    }
}

}  // namespace
}  // namespace quvenor::cloudservice
