/*
 * Both queries ask statvfs afresh at each call and keep no result, so an answer holds only until
 * something else writes to that file system.
 */
#include "cloudservice/disk_reserve.hpp"

#include <sys/statvfs.h>

#include <algorithm>
#include <limits>

namespace quvenor::cloudservice {

namespace {

constexpr std::uint64_t kEntryBytes = 4096;

}  // namespace

std::uint64_t DiskReserve::free_bytes() const {
    struct statvfs fs{};
    if (::statvfs(path_.c_str(), &fs) != 0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize;
}

std::uint64_t DiskReserve::room() const {
    struct statvfs fs{};
    if (::statvfs(path_.c_str(), &fs) != 0) return std::numeric_limits<std::uint64_t>::max();
    const std::uint64_t free = static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize;
    std::uint64_t room = free > bytes_ ? free - bytes_ : 0;
    if (fs.f_files != 0) {
        // A reserve of 1 MiB keeps 1048576 / 4096 = 256 inodes; with 300 available, 44 are left,
        // which caps the room at 44 * 4096 = 180224 bytes.
        const std::uint64_t kept = bytes_ / kEntryBytes;
        room = std::min(room, fs.f_favail > kept ? (fs.f_favail - kept) * kEntryBytes : 0);
    }
    return room;
}

}  // namespace quvenor::cloudservice
