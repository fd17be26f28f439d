#include "cloudservice/user_folder.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "cloudservice/secrets.hpp"
#include "core/errors.hpp"
#include "core/files.hpp"

namespace quvenor::cloudservice {

namespace {

constexpr std::size_t kMaxComponents = 32;
constexpr std::uint64_t kUnmeasurable = std::numeric_limits<std::uint64_t>::max();
constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

UniqueFd open_folder_at(int at, const std::string& name) { return UniqueFd(::openat(at, name.c_str(), kDirectoryFlags)); }

// A name the file system cannot hold is a bad name, like any other.
void check_length(std::string_view name) {
    if (name.size() > NAME_MAX)
        throw core::ValueError("a name of " + std::to_string(name.size()) + " bytes is longer than the file system allows");
}

[[noreturn]] void raise_for(int err, const std::string& name) {
    if (err == ENAMETOOLONG) throw core::ValueError("'" + name + "' is longer than the file system allows");
    core::OSError::raise(err, name);
}

void write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t put = ::write(fd, bytes.data(), bytes.size());
        if (put < 0 && errno == EINTR) continue;
        if (put < 0) core::OSError::raise(errno);
        bytes.remove_prefix(static_cast<std::size_t>(put));
    }
}

// The names in the folder `fd` but "." and "..", or nothing when it cannot be read (errno says why).
std::optional<std::vector<std::string>> names_in(int fd) {
    const int copy = ::dup(fd);
    if (copy < 0) return std::nullopt;
    DIR* dir = ::fdopendir(copy);
    if (dir == nullptr) {
        const int err = errno;
        ::close(copy);
        errno = err;
        return std::nullopt;
    }
    ::rewinddir(dir);
    std::vector<std::string> names;
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(std::move(name));
    }
    const int err = errno;
    ::closedir(dir);
    if (err != 0) {
        errno = err;
        return std::nullopt;
    }
    return names;
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// How a walk of a tree ended.
enum class Walked {
    Whole,       // every entry was visited
    Unreadable,  // some folder could not be read; the others were visited
    Moved,       // a folder was moved while the walk was in it: the walk stopped there
};

// Visits every entry under the folder `root`, depth first, links not followed, however deep the
// tree: without recursion and with two descriptors open at any depth. Each folder's names are
// read whole before the first of its folders is entered, and the walk climbs back through "..",
// checked to be the folder it came from. `visit(folder, name, st)` sees each entry (`folder` is
// the descriptor of the folder that holds it) and says whether to enter it when it is a folder;
// `leave(folder, name)` follows once every entry of the folder `name` has been visited.
template <typename Visit, typename Leave>
Walked walk(int root, Visit&& visit, Leave&& leave) {
    struct Level {
        std::vector<std::string> names;
        std::size_t next = 0;
        struct stat st{};
        std::string name;  // its name in the folder above
    };
    UniqueFd current(::dup(root));
    std::vector<Level> levels(1);
    auto names = current ? names_in(current.get()) : std::nullopt;
    if (!names || ::fstat(current.get(), &levels.back().st) != 0) return Walked::Unreadable;
    levels.back().names = std::move(*names);
    Walked walked = Walked::Whole;
    for (;;) {
        Level& level = levels.back();
        if (level.next < level.names.size()) {
            const std::string name = level.names[level.next++];
            struct stat st{};
            if (::fstatat(current.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
                if (errno != ENOENT) walked = Walked::Unreadable;
                continue;
            }
            if (!visit(current.get(), name, st) || !S_ISDIR(st.st_mode)) continue;
            UniqueFd sub = open_folder_at(current.get(), name);
            Level inner;
            inner.name = name;
            auto inside = sub ? names_in(sub.get()) : std::nullopt;
            if (!inside || ::fstat(sub.get(), &inner.st) != 0 || !same_file(inner.st, st)) {
                walked = Walked::Unreadable;
                continue;
            }
            inner.names = std::move(*inside);
            levels.push_back(std::move(inner));
            current = std::move(sub);
            continue;
        }
        if (levels.size() == 1) return walked;
        const std::string name = std::move(level.name);
        levels.pop_back();
        UniqueFd parent(::openat(current.get(), "..", kDirectoryFlags));
        struct stat st{};
        if (!parent || ::fstat(parent.get(), &st) != 0 || !same_file(st, levels.back().st)) return Walked::Moved;
        current = std::move(parent);
        leave(current.get(), name);
    }
}

// A tree that its user's programs change while it is walked is walked again, a few times.
constexpr int kWalkAttempts = 8;

// Everything inside the folder `fd`: a folder that cannot be read or emptied is first made the
// owner's to read and write.
void remove_contents(int fd) {
    for (int attempt = 0; attempt < kWalkAttempts; ++attempt) {
        int failure = 0;
        std::string failed;
        const auto fail = [&](const std::string& name) {
            if (failure == 0 && errno != ENOENT) {
                failure = errno;
                failed = name;
            }
        };
        const Walked walked = walk(
            fd,
            [&](int folder, const std::string& name, const struct stat& st) {
                if (S_ISDIR(st.st_mode)) {
                    if ((st.st_mode & S_IRWXU) != S_IRWXU &&
                        ::fchmodat(folder, name.c_str(), S_IRWXU, AT_SYMLINK_NOFOLLOW) != 0)
                        fail(name);
                    return true;
                }
                if (::unlinkat(folder, name.c_str(), 0) != 0) fail(name);
                return false;
            },
            [&](int folder, const std::string& name) {
                if (::unlinkat(folder, name.c_str(), AT_REMOVEDIR) != 0) fail(name);
            });
        if (failure != 0) core::OSError::raise(failure, failed);
        if (walked == Walked::Unreadable) core::OSError::raise(errno == 0 ? EACCES : errno);
        if (walked == Walked::Whole) return;
    }
    throw core::RuntimeError("the folder changed again and again while it was emptied");
}

// What an entry takes of its file system: its blocks, and at least one block for its inode and
// its name, however small it is.
constexpr std::uint64_t kEntryBytes = 4096;
std::uint64_t charge(const struct stat& st) {
    return std::max<std::uint64_t>(static_cast<std::uint64_t>(st.st_blocks) * 512, kEntryBytes);
}

// What the folder `fd` and everything inside it take of the file system; a folder that cannot be
// read, or a tree its programs keep changing under the walk, counts as more than any limit.
// `each(folder, name, st)` sees every entry on the way.
template <typename Each>
std::uint64_t bytes_in(int fd, Each&& each) {
    struct stat top{};
    if (::fstat(fd, &top) != 0) return kUnmeasurable;
    for (int attempt = 0; attempt < kWalkAttempts; ++attempt) {
        std::uint64_t total = charge(top);
        const Walked walked = walk(
            fd,
            [&](int folder, const std::string& name, const struct stat& st) {
                total += charge(st);
                each(folder, name, st);
                return true;
            },
            [](int, const std::string&) {});
        if (walked == Walked::Whole) return total;
        if (walked == Walked::Unreadable) return kUnmeasurable;
    }
    return kUnmeasurable;
}

// What the service stores in a user's folder is the folder's owner's, as what her programs write
// there is: `fd` (named `name`) is given the owner of the folder `folder`.
void give_owner_of(int folder, int fd, const std::string& name) {
    struct stat st{};
    if (::fstat(folder, &st) != 0 || ::fchown(fd, st.st_uid, st.st_gid) != 0) core::OSError::raise(errno, name);
}

constexpr std::string_view kUploadPrefix = ".upload-";
constexpr std::size_t kUploadSuffix = 16;

}  // namespace

UserFolder::UserFolder(const std::string& path) {
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) core::OSError::raise(errno, path);
    folder_ = UniqueFd(::open(path.c_str(), kDirectoryFlags));
    if (!folder_) core::OSError::raise(errno, path);
}

std::vector<std::string> UserFolder::components(std::string_view relative) {
    std::vector<std::string> parts;
    for (;;) {
        auto slash = relative.find('/');
        std::string_view part = relative.substr(0, slash);
        if (!core::files::is_base_name(part))
            throw core::ValueError("not a relative path of plain file names: '" + std::string(relative) + "'");
        check_length(part);
        parts.emplace_back(part);
        if (slash == std::string_view::npos) break;
        relative.remove_prefix(slash + 1);
    }
    if (parts.size() > kMaxComponents)
        throw core::ValueError("more than " + std::to_string(kMaxComponents) + " path components");
    return parts;
}

UniqueFd UserFolder::open_regular(std::string_view relative) const {
    const auto parts = components(relative);
    UniqueFd folder(::dup(folder_.get()));
    for (std::size_t i = 0; i + 1 < parts.size() && folder; ++i) folder = open_folder_at(folder.get(), parts[i]);
    if (!folder) return {};
    // O_NONBLOCK: opening a named pipe must not hang the request.
    UniqueFd file(::openat(folder.get(), parts.back().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st{};
    if (!file || ::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
    return file;
}

UserFolder::NewFile UserFolder::create(std::string_view dirname, std::string_view name,
                                       const std::string& uploads) const {
    if (!core::files::is_base_name(name)) throw core::ValueError("not a plain file name: '" + std::string(name) + "'");
    check_length(name);
    UniqueFd folder(::dup(folder_.get()));
    if (!folder) core::OSError::raise(errno);
    std::uint64_t made_bytes = 0;
    if (!dirname.empty()) {
        for (const auto& part : components(dirname)) {
            const bool made = ::mkdirat(folder.get(), part.c_str(), 0700) == 0;
            if (!made && errno != EEXIST) raise_for(errno, part);
            UniqueFd inner = open_folder_at(folder.get(), part);
            if (!inner) {
                if (errno == ENOTDIR || errno == ELOOP) throw core::ValueError("'" + part + "' is not a folder");
                core::OSError::raise(errno, part);
            }
            if (made) {
                give_owner_of(folder.get(), inner.get(), part);
                struct stat st{};
                if (::fstat(inner.get(), &st) == 0) made_bytes += charge(st);
            }
            folder = std::move(inner);
        }
    }
    return NewFile(std::move(folder), std::string(name), uploads, made_bytes);
}

std::uint64_t UserFolder::size() const {
    return bytes_in(folder_.get(), [](int, const std::string&, const struct stat&) {});
}

std::uint64_t UserFolder::taken_by(std::string_view relative) const {
    const UniqueFd file = open_regular(relative);
    struct stat st{};
    return file && ::fstat(file.get(), &st) == 0 ? charge(st) : 0;
}

std::uint64_t UserFolder::hand_to(const Owner& owner) const {
    int failure = 0;
    const auto give = [&](int folder, const char* name) {
        if (::fchownat(folder, name, owner.uid, owner.gid, AT_SYMLINK_NOFOLLOW) != 0 && failure == 0) failure = errno;
    };
    if (::fchown(folder_.get(), owner.uid, owner.gid) != 0) failure = errno;
    const auto each = [&](int folder, const std::string& name, const struct stat& st) {
        if (st.st_uid != owner.uid || st.st_gid != owner.gid) give(folder, name.c_str());
    };
    const std::uint64_t total = bytes_in(folder_.get(), each);
    if (failure != 0) core::OSError::raise(failure);
    return total;
}

void UserFolder::wipe() const { remove_contents(folder_.get()); }

void remove_stale_uploads(const std::string& uploads) {
    UniqueFd folder(::open(uploads.c_str(), kDirectoryFlags));
    if (folder) remove_contents(folder.get());
}

UserFolder::NewFile::NewFile(UniqueFd folder, std::string name, const std::string& uploads, std::uint64_t made)
    : folder_(std::move(folder)),
      uploads_(::open(uploads.c_str(), kDirectoryFlags)),
      name_(std::move(name)),
      made_(made) {
    if (!uploads_) core::OSError::raise(errno, uploads);
    for (int attempt = 0; attempt < 100 && !file_; ++attempt) {
        temp_name_ = std::string(kUploadPrefix) + secrets::new_token().substr(0, kUploadSuffix);
        file_ = UniqueFd(::openat(uploads_.get(), temp_name_.c_str(),
                                  O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!file_ && errno != EEXIST) core::OSError::raise(errno, name_);
    }
    if (!file_) core::OSError::raise(EEXIST, name_);
}

UserFolder::NewFile::~NewFile() {
    if (file_) {
        file_.reset();
        ::unlinkat(uploads_.get(), temp_name_.c_str(), 0);
    }
}

void UserFolder::NewFile::write(std::string_view bytes) { write_all(file_.get(), bytes); }

UserFolder::NewFile::Stored UserFolder::NewFile::commit() {
    give_owner_of(folder_.get(), file_.get(), name_);
    if (::fsync(file_.get()) != 0) core::OSError::raise(errno, name_);
    Stored stored{.added = made_, .removed = 0};
    struct stat st{};
    if (::fstat(file_.get(), &st) == 0) stored.added += charge(st);
    if (::fstatat(folder_.get(), name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(st.st_mode))
        stored.removed = charge(st);
    file_.reset();
    if (::renameat(uploads_.get(), temp_name_.c_str(), folder_.get(), name_.c_str()) != 0) {
        int err = errno;
        ::unlinkat(uploads_.get(), temp_name_.c_str(), 0);
        if (err == EISDIR || err == ENOTEMPTY || err == EEXIST)
            throw core::ValueError("'" + name_ + "' is a folder");
        raise_for(err, name_);
    }
    return stored;
}

}  // namespace quvenor::cloudservice
