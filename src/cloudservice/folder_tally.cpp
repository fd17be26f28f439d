/*
 * One mutex guards a record for each user: a byte count, a running sum of changes and an epoch. A
 * walk takes a snapshot of sum and epoch in begin, runs without the lock, and hands its result to
 * measured, which adds what the sum has gained since.
 */
#include "cloudservice/folder_tally.hpp"

#include <limits>

namespace quvenor::cloudservice {

namespace {

constexpr std::uint64_t kLargest = std::numeric_limits<std::uint64_t>::max();

// `bytes` moved by `delta`, held within 0 and the largest count (which stands for a folder that
// cannot be measured, and stays so).
std::uint64_t moved(std::uint64_t bytes, std::int64_t delta) {
    if (bytes == kLargest) return bytes;
    if (delta < 0) return bytes - std::min(bytes, static_cast<std::uint64_t>(-delta));
    const auto up = static_cast<std::uint64_t>(delta);
    return bytes > kLargest - up ? kLargest : bytes + up;
}

}  // namespace

std::uint64_t FolderTally::of(const std::string& userid) {
    {
        const std::lock_guard lock(mutex_);
        const Known& known = known_[userid];
        if (known.measured) return known.bytes;
    }
    const Walk walk = begin(userid);
    // The lock is free here, so change and forget can run during the walk.
    const std::uint64_t bytes = measure_(userid);
    measured(walk, bytes);
    const std::lock_guard lock(mutex_);
    const Known& known = known_[userid];
    // A forget during the walk leaves the record unmeasured; the walk's own figure is then
    // returned but not kept, and the next call walks again.
    return known.measured ? known.bytes : bytes;
}

FolderTally::Walk FolderTally::begin(const std::string& userid) {
    const std::lock_guard lock(mutex_);
    const Known& known = known_[userid];
    return {userid, known.changes, known.epoch};
}

void FolderTally::measured(const Walk& walk, std::uint64_t bytes) {
    const std::lock_guard lock(mutex_);
    Known& known = known_[walk.userid];
    if (known.epoch != walk.epoch) return;
    // If the sum was 100 at begin and is 150 now, a walk that found 1000 bytes is recorded as
    // 1050.
    known.bytes = moved(bytes, known.changes - walk.changes_before);
    known.measured = true;
}

void FolderTally::change(const std::string& userid, std::uint64_t added, std::uint64_t removed) {
    const std::lock_guard lock(mutex_);
    Known& known = known_[userid];
    const std::int64_t delta =
        static_cast<std::int64_t>(added) - static_cast<std::int64_t>(removed);
    known.changes += delta;
    // Before the first walk this count means nothing yet; measured replaces it, working from the
    // sum instead.
    known.bytes = moved(known.bytes, delta);
}

void FolderTally::forget(const std::string& userid) {
    const std::lock_guard lock(mutex_);
    Known& known = known_[userid];
    known.measured = false;
    ++known.epoch;
}

}  // namespace quvenor::cloudservice
