#include "cloudservice/user_folder.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <optional>
#include <string>
#include <vector>

#include "cloudservice/secrets.hpp"
#include "core/errors.hpp"
#include "core/files.hpp"

namespace quvenor::cloudservice {

namespace {

constexpr std::size_t kMaxComponents = 32;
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
    while (const dirent* entry = ::readdir(dir)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(std::move(name));
    }
    ::closedir(dir);
    return names;
}

// Everything inside the folder `fd`, depth first.
void remove_contents(int fd) {
    const auto names = names_in(fd);
    if (!names) core::OSError::raise(errno);
    for (const auto& name : *names) {
        struct stat st{};
        if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) continue;
            core::OSError::raise(errno, name);
        }
        int flags = 0;
        if (S_ISDIR(st.st_mode)) {
            UniqueFd sub = open_folder_at(fd, name);
            if (!sub) core::OSError::raise(errno, name);
            remove_contents(sub.get());
            flags = AT_REMOVEDIR;
        }
        if (::unlinkat(fd, name.c_str(), flags) != 0 && errno != ENOENT) core::OSError::raise(errno, name);
    }
}

// The bytes of the regular files inside the folder `fd`, depth first; what cannot be read counts
// nothing.
std::uint64_t bytes_in(int fd) {
    std::uint64_t total = 0;
    for (const auto& name : names_in(fd).value_or(std::vector<std::string>{})) {
        struct stat st{};
        if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISREG(st.st_mode)) total += static_cast<std::uint64_t>(st.st_size);
        if (!S_ISDIR(st.st_mode)) continue;
        if (UniqueFd sub = open_folder_at(fd, name)) total += bytes_in(sub.get());
    }
    return total;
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
    if (!dirname.empty()) {
        for (const auto& part : components(dirname)) {
            if (::mkdirat(folder.get(), part.c_str(), 0700) != 0 && errno != EEXIST) raise_for(errno, part);
            folder = open_folder_at(folder.get(), part);
            if (!folder) {
                if (errno == ENOTDIR || errno == ELOOP) throw core::ValueError("'" + part + "' is not a folder");
                core::OSError::raise(errno, part);
            }
        }
    }
    return NewFile(std::move(folder), std::string(name), uploads);
}

std::uint64_t UserFolder::size(std::string_view replaced) const {
    const std::uint64_t total = bytes_in(folder_.get());
    if (replaced.empty()) return total;
    const UniqueFd file = open_regular(replaced);
    struct stat st{};
    if (!file || ::fstat(file.get(), &st) != 0) return total;
    return total - std::min(total, static_cast<std::uint64_t>(st.st_size));
}

void UserFolder::wipe() const { remove_contents(folder_.get()); }

void remove_stale_uploads(const std::string& uploads) {
    UniqueFd folder(::open(uploads.c_str(), kDirectoryFlags));
    if (folder) remove_contents(folder.get());
}

UserFolder::NewFile::NewFile(UniqueFd folder, std::string name, const std::string& uploads)
    : folder_(std::move(folder)), uploads_(::open(uploads.c_str(), kDirectoryFlags)), name_(std::move(name)) {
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

void UserFolder::NewFile::commit() {
    if (::fsync(file_.get()) != 0) core::OSError::raise(errno, name_);
    file_.reset();
    if (::renameat(uploads_.get(), temp_name_.c_str(), folder_.get(), name_.c_str()) != 0) {
        int err = errno;
        ::unlinkat(uploads_.get(), temp_name_.c_str(), 0);
        if (err == EISDIR || err == ENOTEMPTY || err == EEXIST)
            throw core::ValueError("'" + name_ + "' is a folder");
        raise_for(err, name_);
    }
}

}  // namespace quvenor::cloudservice
