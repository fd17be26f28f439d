// The block of sandbox uids of a state folder, where each sandbox runs as a uid of its own: each
// running service holds a block of its own, so that the users of two services on one machine never
// share a uid (nor one another's process limits). A service claims the block that its folder's
// device and inode pick, or when a running service holds that one, the next free one, by a lock
// file of each block in a folder of the machine's (/run/quvenor-cloud): the kernel ends the
// lock with the service, however it ends.
#pragma once

#include <string>

#include "cloudservice/unique_fd.hpp"

namespace quvenor::cloudservice {

// The blocks of 65536 uids from 0x70000000, below 2^31, which some programs mistake for negative.
inline constexpr unsigned kFirstSandboxUid = 0x70000000;
inline constexpr unsigned kUidsPerBlock = 65536;
inline constexpr unsigned kUidBlocks = 4096;

// Where the services of a machine keep the lock files of their blocks.
inline constexpr const char* kUidBlockLocks = "/run/quvenor-cloud";

class UidBlock {
public:
    // Claims a block for the state folder `state_root` in the folder of lock files `locks` (made
    // when missing, mode 0700), held until this is destroyed. Where no such folder can be made,
    // the block that the folder picks; an OSError when the state folder cannot be looked at, a
    // RuntimeError naming the file when the folder or a lock file on the way to a free block
    // cannot be opened or locked, and when every block is held.
    UidBlock(const std::string& locks, const std::string& state_root);

    unsigned block() const noexcept { return block_; }
    // The uid (and gid) of the sandbox of the user `userid` ("u<N>", N from 1 to 65535): the uid at
    // N in the block. A RuntimeError for another userid.
    unsigned uid_of(const std::string& userid) const;

private:
    UniqueFd lock_;
    unsigned block_ = 0;
};

}  // namespace quvenor::cloudservice
