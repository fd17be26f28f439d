/*
 * Settles which range of uids a service gives its sandboxes. The constructor starts from the block
 * that the state folder's device and inode hash to and tries the lock files in turn until one is
 * free; the lock then lasts as long as the descriptor kept in the object. Turning a userid into a
 * uid is plain arithmetic within that block.
 */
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
    // The shift folds high bits into the low ones, as the modulo by 4096 keeps just the lowest 12.
    return static_cast<unsigned>((mixed ^ (mixed >> 29)) % kUidBlocks);
}

}  // namespace

UidBlock::UidBlock(const std::string& locks, const std::string& state_root)
    : block_(picked_block(state_root)) {
    if (::mkdir(locks.c_str(), 0700) != 0 && errno != EEXIST) return;
    // A block is the service's only while it holds the block's lock: a lock that cannot be taken
    // for another cause than another service's hold leaves no block that is surely its own.
    const auto unusable = [&locks](const std::string& name, int error) {
        throw core::RuntimeError("a lock file of the blocks of sandbox uids cannot be taken: " +
                                 core::os_error_text(error, &name) +
                                 "; without a block of its own the service could give its users another's uids");
    };
    const UniqueFd folder(::open(locks.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder) unusable(locks, errno);
    const unsigned picked = block_;
    for (unsigned step = 0; step < kUidBlocks; ++step) {
        // Wraps past the last block: a picked 4095 goes on with 0, then 1.
        const unsigned block = (picked + step) % kUidBlocks;
        const std::string name = "block-" + std::to_string(block);
        UniqueFd lock(
            ::openat(folder.get(), name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!lock) unusable(locks + "/" + name, errno);
        // LOCK_NB makes a held block fail at once with EWOULDBLOCK instead of waiting, so the
        // search moves on to the next.
        if (::flock(lock.get(), LOCK_EX | LOCK_NB) == 0) {
            lock_ = std::move(lock);
            block_ = block;
            return;
        }
        if (errno != EWOULDBLOCK) unusable(locks + "/" + name, errno);
    }
    throw core::RuntimeError(
        "every block of sandbox uids is held by another running service (lock files in " + locks +
        ")");
}

unsigned UidBlock::uid_of(const std::string& userid) const {
    unsigned long number = 0;
    const char* end = userid.data() + userid.size();
    // A number too large for from_chars leaves `number` at 0, which is refused like u0.
    if (userid.size() < 2 || userid[0] != 'u' ||
        std::from_chars(userid.data() + 1, end, number).ptr != end || number == 0 ||
        number >= kUidsPerBlock)
        throw core::RuntimeError("the userid '" + userid +
                                 "' has no uid of its own for its sandbox");
    // For u5 in block 2 this is 0x70000000 + 131072 + 5 = 0x70020005; the highest, 65535 in block
    // 4095, is 0x7FFFFFFF.
    return kFirstSandboxUid + block_ * kUidsPerBlock + static_cast<unsigned>(number);
}

}  // namespace quvenor::cloudservice
