// The places and the room that the bodies in progress take, alone and under threads that ask at
// the same moment.
#include "cloudservice/uploads_in_progress.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <thread>
#include <vector>

#include "cloudservice/folder_tally.hpp"

namespace quvenor::cloudservice {
namespace {

using Outcome = UploadsInProgress::Outcome;
constexpr std::uint64_t kLots = std::uint64_t(1) << 40;

TEST(UploadsInProgress, AnAccountHasEightPlacesAndGetsOneBackWhenABodyEnds) {
    UploadsInProgress uploads;
    std::vector<UploadsInProgress::Reservation> held;
    for (std::size_t i = 0; i < MAX_UPLOADS_PER_ACCOUNT; ++i) {
        held.push_back(uploads.reserve("u1", 10, kLots, kLots, kLots));
        ASSERT_EQ(held.back().outcome, Outcome::Reserved) << i;
    }
    EXPECT_EQ(uploads.reserve("u1", 10, kLots, kLots, kLots).outcome, Outcome::TooMany);
    EXPECT_EQ(uploads.reserve("u2", 10, kLots, kLots, kLots).outcome, Outcome::Reserved);
    held.pop_back();
    EXPECT_EQ(uploads.reserve("u1", 10, kLots, kLots, kLots).outcome, Outcome::Reserved);
}

// An account that many share: each of its sessions has eight places and the folder's room to
// itself, and all of them together the account's one share of the disk.
TEST(UploadsInProgress, EachSessionOfASharedAccountHasItsOwnPlacesAndRoom) {
    UploadsInProgress uploads;
    std::vector<UploadsInProgress::Reservation> held;
    for (std::size_t i = 0; i < MAX_UPLOADS_PER_ACCOUNT; ++i) {
        held.push_back(uploads.reserve("u1", 100, 1000, 1000, kLots, "session a"));
        ASSERT_EQ(held.back().outcome, Outcome::Reserved) << i;
    }
    EXPECT_EQ(uploads.reserve("u1", 1, kLots, kLots, kLots, "session a").outcome, Outcome::TooMany);
    EXPECT_EQ(uploads.reserve("u1", 201, 1000, 1000, kLots, "session a").outcome, Outcome::TooMany);
    const auto other = uploads.reserve("u1", 1000, 1000, 1000, kLots, "session b");
    EXPECT_EQ(other.outcome, Outcome::Reserved);
    EXPECT_FALSE(other.others);
    EXPECT_EQ(uploads.reserve("u1", 1, 1000, 1000, kLots, "session b").outcome, Outcome::NoRoom);
    // The disk: the account's 1800 of its sessions' bodies leave u2 half of the rest.
    EXPECT_EQ(uploads.reserve("u2", 1101, kLots, kLots, 4000).outcome, Outcome::NoDisk);
    const auto second = uploads.reserve("u2", 1100, kLots, kLots, 4000);
    EXPECT_EQ(second.outcome, Outcome::Reserved);
    // Half of what u2 leaves is 1450, which the account's sessions have passed already.
    EXPECT_EQ(uploads.reserve("u1", 1, kLots, kLots, 4000, "session c").outcome, Outcome::NoDisk);
}

TEST(UploadsInProgress, TheRoomCountsTheBodiesInProgressToTheByte) {
    UploadsInProgress uploads;
    // The folder's room counts the account's bodies. The account's only body may replace a file:
    // the folder's whole limit is its room.
    const auto first = uploads.reserve("u1", 600, 500, 1000, kLots);
    ASSERT_EQ(first.outcome, Outcome::Reserved);
    EXPECT_FALSE(first.others);
    const auto too_much = uploads.reserve("u1", 401, 1000, 1000, kLots);
    EXPECT_EQ(too_much.outcome, Outcome::NoRoom);
    EXPECT_TRUE(too_much.others);
    const auto third = uploads.reserve("u1", 400, 1000, 1000, kLots);
    EXPECT_EQ(third.outcome, Outcome::Reserved);
    EXPECT_EQ(uploads.reserve("u3", 1001, 500, 1000, kLots).outcome, Outcome::NoRoom);
    // An account's bodies take half of what the others' leave of the disk: u1's 1000 of 3000
    // leave u2 1000, and u2's 1000 leave u1 nothing more.
    EXPECT_EQ(uploads.reserve("u2", 1001, kLots, kLots, 3000).outcome, Outcome::NoDisk);
    const auto second = uploads.reserve("u2", 1000, kLots, kLots, 3000);
    EXPECT_EQ(second.outcome, Outcome::Reserved);
    EXPECT_EQ(uploads.reserve("u1", 1, kLots, kLots, 3000).outcome, Outcome::NoDisk);
    EXPECT_EQ(uploads.reserve("u3", 500, kLots, kLots, 3000).outcome, Outcome::Reserved);
    // What a body has written, the disk's room shows already: only the rest counts.
    second.written->store(1000);
    EXPECT_EQ(uploads.reserve("u1", 1, kLots, kLots, 3000).outcome, Outcome::Reserved);
    // A body larger than any room, and an overflow, are no room either.
    const std::uint64_t most = ~std::uint64_t(0);
    EXPECT_EQ(uploads.reserve("u4", most, most, most, most).outcome, Outcome::NoDisk);
    EXPECT_EQ(uploads.reserve("u4", most, 1000, 1000, most).outcome, Outcome::NoRoom);
}

// Threads of one account ask together, again and again: never more than its places are granted.
TEST(UploadsInProgress, ThreadsAskingTogetherGetNoMoreThanThePlaces) {
    constexpr int kThreads = 32;
    for (int round = 0; round < 200; ++round) {
        UploadsInProgress uploads;
        std::latch start(kThreads);
        std::atomic<int> granted = 0;
        std::vector<UploadsInProgress::Reservation> held(kThreads);
        std::vector<std::thread> threads;
        for (int i = 0; i < kThreads; ++i) {
            threads.emplace_back([&, i] {
                start.arrive_and_wait();
                held[i] = uploads.reserve("u1", 1, kLots, kLots, kLots);
                if (held[i].outcome == Outcome::Reserved) ++granted;
            });
        }
        for (auto& thread : threads) thread.join();
        ASSERT_EQ(granted, static_cast<int>(MAX_UPLOADS_PER_ACCOUNT)) << "round " << round;
    }
}

TEST(FolderTally, AFolderIsWalkedOnceAndTheStoresAreAddedAsTheyCome) {
    int walks = 0;
    std::uint64_t on_disk = 4096;
    FolderTally tally([&](const std::string&) {
        ++walks;
        return on_disk;
    });
    EXPECT_EQ(tally.of("u1"), 4096u);
    tally.change("u1", 8192, 0);
    tally.change("u1", 4096, 8192);  // a file replaced by a smaller one
    EXPECT_EQ(tally.of("u1"), 8192u);
    EXPECT_EQ(walks, 1);
    // A store while a walk is under way counts beside what the walk found.
    const auto walk = tally.begin("u1");
    tally.change("u1", 4096, 0);
    tally.measured(walk, 20480);
    EXPECT_EQ(tally.of("u1"), 24576u);
    // After a wipe the next question walks, and a walk that began before it is dropped.
    const auto stale = tally.begin("u1");
    on_disk = 4096;
    tally.forget("u1");
    tally.measured(stale, 1 << 20);
    EXPECT_EQ(tally.of("u1"), 4096u);
    EXPECT_EQ(walks, 2);
    EXPECT_EQ(tally.of("u2"), 4096u);
    EXPECT_EQ(walks, 3);
}

}  // namespace
}  // namespace quvenor::cloudservice
