// The free space that the service keeps on the file system of its state folder, for its own files
// (users.csv, the sessions, requests.log) and for the other users: a user's upload or job may take
// what lies above it, never the reserve itself.
#pragma once

#include <cstdint>
#include <string>

namespace quvenor::cloudservice {

class DiskReserve {
public:
    // The reserve of `bytes` on the file system that holds `path`.
    DiskReserve(std::string path, std::uint64_t bytes) : path_(std::move(path)), bytes_(bytes) {}

    // What may still be written there: the free space that an unprivileged writer may use above the
    // reserve, and no more than 4 KiB for each free inode above the reserve's count of 4 KiB entries
    // (a file system that counts no inodes bounds only the bytes); 0 at or under the reserve. The
    // largest count when the file system tells nothing.
    std::uint64_t room() const;
    // Its free space in bytes, as above.
    std::uint64_t free_bytes() const;
    std::uint64_t bytes() const noexcept { return bytes_; }

private:
    std::string path_;
    std::uint64_t bytes_;
};

}  // namespace quvenor::cloudservice
