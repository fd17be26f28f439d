// The blocks of sandbox uids: two running services never hold the same one.
#include "cloudservice/uid_block.hpp"

#include <gtest/gtest.h>

#include <filesystem>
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

// A lock file that cannot be opened, where the picked block is free or held by another service:
// no block is taken without its lock, and the refusal names the file.
TEST(UidBlock, ALockFileThatCannotBeOpenedRefusesTheStartAndNamesIt) {
    struct Case {
        const char* name;
        bool picked_held;
        void (*plant)(const std::filesystem::path& file);
    };
    const Case cases[] = {
        {"the next block's file is a folder", true, [](const std::filesystem::path& f) { create_directory(f); }},
        {"the next block's file is a link", true, [](const std::filesystem::path& f) { create_symlink("/dev/null", f); }},
        {"the picked block's file is a folder", false, [](const std::filesystem::path& f) { create_directory(f); }},
    };
    for (const Case& c : cases) {
        quvenor::testing::TempDir dir;
        const std::string locks = dir.file("locks");
        const std::string state = dir.path().string();
        std::optional<UidBlock> first(std::in_place, locks, state);
        const unsigned picked = first->block();
        if (!c.picked_held) first.reset();
        const std::string file =
            locks + "/block-" + std::to_string(c.picked_held ? (picked + 1) % kUidBlocks : picked);
        std::filesystem::remove(file);  // the lock file of a service that has ended
        c.plant(file);
        try {
            const UidBlock second(locks, state);
            ADD_FAILURE() << c.name << ": took block " << second.block() << " (picked " << picked << ")";
        } catch (const core::RuntimeError& e) {
            EXPECT_NE(std::string(e.what()).find("'" + file + "'"), std::string::npos) << c.name << ": " << e.what();
        }
    }
    // The folder of lock files a link: refused the same way.
    quvenor::testing::TempDir dir;
    std::filesystem::create_directory(dir.file("real"));
    std::filesystem::create_directory_symlink(dir.file("real"), dir.file("locks"));
    EXPECT_THROW(UidBlock(dir.file("locks"), dir.path().string()), core::RuntimeError);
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
