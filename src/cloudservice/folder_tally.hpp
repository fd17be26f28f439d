// What each user's folder takes of the disk, kept up to date without walking the folder at each
// upload: a walk measures a folder once (the first time it is asked for, after a wipe, and each
// time a backend's job may have changed it), and what the service itself stores or replaces there
// is added as it happens. Changes that come while a walk is under way are added to what the walk
// finds, so that no store is lost; one that the walk saw too is counted twice until the next walk,
// which errs on the side of the limit.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace quvenor::cloudservice {

class FolderTally {
public:
    // `measure(userid)` walks the user's folder (UserFolder::size).
    explicit FolderTally(std::function<std::uint64_t(const std::string&)> measure)
        : measure_(std::move(measure)) {}

    // What the user's folder takes: the last walk and the changes since; a walk when nothing is
    // known of it. Thread-safe, as is all here; the walk runs without the tally's lock.
    std::uint64_t of(const std::string& userid);

    // A walk that begins now: its result, handed to `measured`, takes the changes that come
    // meanwhile.
    struct Walk {
        std::string userid;
        std::int64_t changes_before = 0;
        std::uint64_t epoch = 0;
    };
    Walk begin(const std::string& userid);
    void measured(const Walk& walk, std::uint64_t bytes);

    // The service stored `added` bytes in the folder and removed `removed` (the file replaced).
    void change(const std::string& userid, std::uint64_t added, std::uint64_t removed);
    // The folder changed in a way that only a walk tells (a wipe): the next `of` walks, and what
    // the walks under way find is dropped.
    void forget(const std::string& userid);

private:
    struct Known {
        bool measured = false;
        std::uint64_t bytes = 0;
        std::int64_t changes = 0;  // the sum of every change, for the walks under way
        std::uint64_t epoch = 0;   // the forgettings so far
    };

    std::function<std::uint64_t(const std::string&)> measure_;
    std::mutex mutex_;
    std::map<std::string, Known> known_;
};

}  // namespace quvenor::cloudservice
