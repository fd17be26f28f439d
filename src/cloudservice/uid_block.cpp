#include "cloudservice/uid_block.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>

#include "core/errors.hpp"

namespace quvenor::cloudservice {

namespace {

// The block that the folder's device and inode pick.
unsigned picked_block(const std::string& state_root) {
    struct stat st {};
    if (::stat(state_root.c_str(), &st) != 0) core::OSError::raise(errno, state_root);
    const std::uint64_t mixed =
        (static_cast<std::uint64_t>(st.st_dev) * 0x9E3779B97F4A7C15ULL) ^ st.st_ino;
    return static_cast<unsigned>((mixed ^ (mixed >> 29)) % kUidBlocks);
}

}  // namespace

UidBlock::UidBlock(const std::string& locks, const std::string& state_root)
    : block_(picked_block(state_root)) {
    if (::mkdir(locks.c_str(), 0700) != 0 && errno != EEXIST) return;
    const UniqueFd folder(::open(locks.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder) return;
    const unsigned picked = block_;
    for (unsigned step = 0; step < kUidBlocks; ++step) {
        const unsigned block = (picked + step) % kUidBlocks;
        const std::string name = "block-" + std::to_string(block);
        UniqueFd lock(
            ::openat(folder.get(), name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!lock) return;
        if (::flock(lock.get(), LOCK_EX | LOCK_NB) == 0) {
            lock_ = std::move(lock);
            block_ = block;
            return;
        }
        if (errno != EWOULDBLOCK) return;
    }
    throw core::RuntimeError(
        "every block of sandbox uids is held by another running service (lock files in " + locks +
        ")");
}

unsigned UidBlock::uid_of(const std::string& userid) const {
    unsigned long number = 0;
    const char* end = userid.data() + userid.size();
    if (userid.size() < 2 || userid[0] != 'u' ||
        std::from_chars(userid.data() + 1, end, number).ptr != end || number == 0 ||
        number >= kUidsPerBlock)
        throw core::RuntimeError("the userid '" + userid +
                                 "' has no uid of its own for its sandbox");
    return kFirstSandboxUid + block_ * kUidsPerBlock + static_cast<unsigned>(number);
}

}  // namespace quvenor::cloudservice
