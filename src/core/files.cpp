/*
 * Reads files whole, replaces them through a temporary file and a rename, finds temporary folders
 * and handles path names. In an AtomicWriter, write() gathers bytes in a buffer, write_through()
 * passes them to the locked temporary file, and commit() syncs and renames it. An fd_ of -1 marks
 * a closed writer, on which discard(), called by both fail() and the destructor, does nothing.
 * remove_stale_temporaries() depends on the writer's name pattern and lock, so a change to either
 * must be made on both sides.
 */
#include "core/files.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <random>
#include <vector>
#include <stdlib.h>

#include "core/errors.hpp"
#include "core/pytext.hpp"

namespace quvenor::core::files {

namespace {

constexpr std::size_t kWriteBuffer = 1 << 16;
constexpr std::uint64_t kWritebackStep = std::uint64_t{8} << 20;

// Both the maker of names and the sweep use this alphabet and length; the sweep passes over a name
// that does not fit them.
constexpr std::string_view kSuffixAlphabet = "abcdefghijklmnopqrstuvwxyz0123456789_";
constexpr std::size_t kSuffixLength = 6;

// Six characters for a unique name; collisions are retried by the callers.
std::string random_suffix() {
    // One generator for each thread, so concurrent writers need no lock around it.
    thread_local std::mt19937 gen{std::random_device{}()};
    std::uniform_int_distribution<std::size_t> pick(0, kSuffixAlphabet.size() - 1);
    std::string s(kSuffixLength, ' ');
    for (char& c : s) c = kSuffixAlphabet[pick(gen)];
    return s;
}

// A bare name such as "out.csv" has an empty parent, and "." stands in for it so that the folder
// can be opened and listed.
std::string folder_of(const std::string& path) {
    std::string folder = std::filesystem::path(path).parent_path().string();
    return folder.empty() ? "." : folder;
}

// The temporary files of `path` are named `.<name>.` followed by six characters.
std::string temporary_stem(const std::string& path) { return folder_of(path) + "/." + basename(path) + "."; }

// Writes all of `bytes`, retrying short writes; returns 0 or the errno of the failure.
int write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

}  // namespace

std::string read_file(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) OSError::raise(errno, path);
    std::string content;
    struct stat st{};
    // The size only saves reallocations. The loop below reads until read() gives 0, so a pipe, or
    // a file that grew meanwhile, is also taken to its end.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) content.reserve(static_cast<std::size_t>(st.st_size));
    char block[kWriteBuffer];
    for (;;) {
        ssize_t n = ::read(fd, block, sizeof block);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // Kept before close(), which may change errno.
            int err = errno;
            ::close(fd);
            OSError::raise(err, path);
        }
        if (n == 0) break;
        content.append(block, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return content;
}

AtomicWriter::AtomicWriter(std::string path) : AtomicWriter(std::move(path), nullptr) {}

AtomicWriter::AtomicWriter(std::string path, unsigned mode) : AtomicWriter(std::move(path), &mode) {}

AtomicWriter::AtomicWriter(std::string path, const unsigned* mode) : path_(std::move(path)) {
    const std::string stem = temporary_stem(path_);
    // With a mode given, the file starts with at most the owner's read and write bits, so nobody
    // else can open it before fchmod sets the rest: 0644 starts as 0600.
    const mode_t create_mode = mode ? static_cast<mode_t>(*mode & 0600) : 0666;
    for (int attempt = 0; attempt < 100; ++attempt) {
        temp_path_ = stem + random_suffix();
        fd_ = ::open(temp_path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, create_mode);
        // Only a name already taken is worth another suffix; any other error would come back, so
        // it ends the loop at once.
        if (fd_ < 0 && errno != EEXIST) OSError::raise(errno, path_);
        if (fd_ < 0) continue;
        // Locked while the writer lives, which tells it from a killed writer's; one that a sweep
        // took in the moment before the lock is gone from the folder, and another is made.
        struct stat made{};
        if (::flock(fd_, LOCK_EX) == 0 && ::fstat(fd_, &made) == 0 && made.st_nlink > 0) break;
        ::close(fd_);
        fd_ = -1;
    }
    if (fd_ < 0) OSError::raise(EEXIST, path_);
    struct stat st{};
    if (mode) {
        // fchmod ignores the umask, which open() applies, so 0640 stays 0640. The destructor does
        // not run when this constructor throws, so fail() has to remove the temporary file itself.
        if (::fchmod(fd_, static_cast<mode_t>(*mode & 07777)) != 0) fail(errno);
    } else if (::stat(path_.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        ::fchmod(fd_, st.st_mode & 07777);
    }
    buffer_.reserve(kWriteBuffer);
}

AtomicWriter::~AtomicWriter() { discard(); }

void AtomicWriter::check_open() const {
    if (fd_ < 0) throw ValueError("I/O operation on closed file.");
}

void AtomicWriter::discard() noexcept {
    if (fd_ < 0) return;
    // Removed while still locked: the name is never a stale temporary of someone else's.
    ::unlink(temp_path_.c_str());
    ::close(fd_);
    fd_ = -1;
}

// The error number comes in as an argument because unlink and close in discard() may overwrite
// errno.
void AtomicWriter::fail(int err) {
    discard();
    OSError::raise(err, path_);
}

void AtomicWriter::write_through(std::string_view bytes) {
    if (int err = write_all(fd_, bytes)) fail(err);
    written_ += bytes.size();
    // The kernel starts writing each few mebibytes out at once, while the caller goes on making
    // the next ones, so commit()'s fsync has little left to wait for. Only a hint: fsync still
    // reports any failure.
    if (written_ - writeback_from_ >= kWritebackStep) {
        ::sync_file_range(fd_, static_cast<off_t>(writeback_from_), static_cast<off_t>(written_ - writeback_from_),
                          SYNC_FILE_RANGE_WRITE);
        // The next request starts where this one ended. With full buffers of 65536 bytes, the
        // first comes at the 128th flush, when 8388608 bytes are written.
        writeback_from_ = written_;
    }
}

void AtomicWriter::flush_buffer() {
    write_through(buffer_);
    buffer_.clear();
}

void AtomicWriter::write(std::string_view bytes) {
    check_open();
    // Keeps the buffer within 65536 bytes: with 65000 held and 1000 arriving, the 65000 are
    // written and the 1000 start a new buffer. The flush also comes before a large block is
    // written directly, so the bytes keep their order.
    if (buffer_.size() + bytes.size() > kWriteBuffer) {
        flush_buffer();
        if (bytes.size() >= kWriteBuffer) {
            write_through(bytes);
            return;
        }
    }
    buffer_.append(bytes);
}

void AtomicWriter::commit() {
    check_open();
    flush_buffer();
    // Must come before the rename: otherwise a crash could leave the final name on a file whose
    // bytes never reached the disk.
    if (::fsync(fd_) != 0) fail(errno);
    // Renamed while still locked, so that no sweep takes the temporary file for a stale one.
    if (::rename(temp_path_.c_str(), path_.c_str()) != 0) fail(errno);
    // After the rename the temporary name is gone, so fd_ is cleared before close(): discard()
    // must neither unlink that name nor close the descriptor again.
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) OSError::raise(errno, path_);
    // Makes the rename itself durable; a folder that cannot be synced loses nothing written.
    int dir = ::open(folder_of(path_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

void copy_file_atomic(const std::string& from, const std::string& to) {
    int fd = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) OSError::raise(errno, from);
    // The writer lives inside the try block, so on a failure its temporary file is removed before
    // the handler closes the source and passes the exception on.
    try {
        AtomicWriter writer(to);
        std::string block(kWriteBuffer, '\0');
        for (;;) {
            ssize_t n = ::read(fd, block.data(), block.size());
            if (n < 0 && errno == EINTR) continue;
            // Names the source, while failures inside the writer name the target.
            if (n < 0) OSError::raise(errno, from);
            if (n == 0) break;
            writer.write(std::string_view(block.data(), static_cast<std::size_t>(n)));
        }
        writer.commit();
    } catch (...) {
        ::close(fd);
        throw;
    }
    ::close(fd);
}

void remove_stale_temporaries(const std::string& path) {
    // For "data/out.csv" the prefix is ".out.csv.", 9 characters, so only names of exactly 15
    // characters are considered.
    const std::string prefix = basename(temporary_stem(path));
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder_of(path), error)) {
        const std::string name = entry.path().filename().string();
        if (name.size() != prefix.size() + kSuffixLength || name.compare(0, prefix.size(), prefix) != 0) continue;
        if (name.find_first_not_of(kSuffixAlphabet, prefix.size()) != std::string::npos) continue;
        // Stale when no writer holds it: taken, checked and removed under the lock.
        const int fd = ::open(entry.path().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        // O_NOFOLLOW makes a symbolic link fail here, and O_NONBLOCK keeps a FIFO of that name
        // from stalling the sweep.
        if (fd < 0) continue;
        struct stat st{};
        // A flock belongs to the open file, not the process, so a writer in this same process also
        // refuses it. LOCK_NB returns at once instead of waiting for that writer.
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink > 0) {
            ::unlink(entry.path().c_str());
        }
        ::close(fd);
    }
}

void write_file_atomic(const std::string& path, std::string_view text) {
    AtomicWriter writer(path);
    writer.write(text);
    writer.commit();
}

void write_file_atomic(const std::string& path, std::string_view text, unsigned mode) {
    AtomicWriter writer(path, mode);
    writer.write(text);
    writer.commit();
}

namespace {

// Whether a new file can be created, written and removed in `folder`.
bool usable_temp_dir(const std::string& folder) {
    std::string name = folder + "/tmpXXXXXX";
    // mkstemp puts the chosen characters into `name` itself, which the unlink below relies on.
    const int fd = ::mkstemp(name.data());
    if (fd < 0) return false;
    static constexpr std::string_view probe = "blat";
    // The results are gathered and judged at the end, so the probe file is closed and unlinked
    // even when the write fails, as on a full disk.
    const bool written = ::write(fd, probe.data(), probe.size()) == static_cast<ssize_t>(probe.size());
    const bool closed = ::close(fd) == 0;
    const bool removed = ::unlink(name.c_str()) == 0;
    return written && closed && removed;
}

}  // namespace

std::string temp_dir() {
    std::vector<std::string> candidates;
    for (const char* variable : {"TMPDIR", "TEMP", "TMP"}) {
        const char* value = std::getenv(variable);
        if (value != nullptr && *value != '\0') candidates.emplace_back(value);
    }
    candidates.insert(candidates.end(), {"/tmp", "/var/tmp", "/usr/tmp"});
    std::error_code error;
    const std::filesystem::path cwd = std::filesystem::current_path(error);
    candidates.push_back(error ? std::string(".") : cwd.string());
    for (const std::string& candidate : candidates) {
        const std::string folder =
            candidate == "." ? candidate : std::filesystem::absolute(candidate, error).lexically_normal().string();
        // Normalizing keeps a final slash, so "/tmp/" is cut to "/tmp"; the root "/" stays whole.
        std::string trimmed = folder.size() > 1 && folder.back() == '/' ? folder.substr(0, folder.size() - 1) : folder;
        if (usable_temp_dir(trimmed)) return trimmed;
    }
    std::string listed;
    for (const std::string& candidate : candidates) listed += (listed.empty() ? "" : ", ") + py::repr_str(candidate);
    throw FileNotFoundError(ENOENT, "[Errno 2] No usable temporary directory found in [" + listed + "]");
}

std::string make_temp_dir(std::string_view prefix, const std::string& parent) {
    std::string folder = parent.empty() ? temp_dir() : parent;
    std::string tmpl = folder + "/" + std::string(prefix) + "XXXXXX";
    // The error names the folder and not the template, whose final characters mean nothing to a
    // user.
    if (::mkdtemp(tmpl.data()) == nullptr) OSError::raise(errno, folder);
    return tmpl;
}

std::string make_temp_file(std::string_view prefix) {
    std::string name = temp_dir() + "/" + std::string(prefix) + "XXXXXX";
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) OSError::raise(errno, name);
    ::close(fd);
    // The empty file stays on disk and so keeps its name taken; removing it is left to the caller.
    return name;
}

bool same_file(const std::string& a, const std::string& b) {
    struct stat sa{}, sb{};
    // Inode numbers repeat from one file system to another, so the device must match too.
    if (::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0) return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    // A file that does not exist yet: the paths once links in their folders are resolved.
    const auto resolved = [](const std::string& path) {
        std::error_code error;
        const std::filesystem::path full = std::filesystem::absolute(path, error);
        const std::filesystem::path canonical = std::filesystem::weakly_canonical(full, error);
        // When links cannot be resolved, as in a loop of them, the comparison falls back on the
        // path's text without "." and ".." parts.
        return error ? full.lexically_normal() : canonical;
    };
    return resolved(a) == resolved(b);
}

// A path that ends in a slash gives an empty name: "a/b/" gives "".
std::string basename(std::string_view path) {
    std::size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::pair<std::string, std::string> splitext(std::string_view path) {
    std::size_t slash = path.rfind('/');
    std::size_t dot = path.rfind('.');
    std::size_t name_start = slash == std::string_view::npos ? 0 : slash + 1;
    // A dot before the last slash belongs to a folder, so "a.b/c" has no extension. The loop then
    // wants a character other than a dot ahead of the last dot: "a/b.tar.gz" splits into "a/b.tar"
    // and ".gz", while "a/..x" finds only a dot there and stays whole.
    if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) {
        for (std::size_t i = name_start; i < dot; ++i) {
            if (path[i] != '.') return {std::string(path.substr(0, dot)), std::string(path.substr(dot))};
        }
    }
    return {std::string(path), ""};
}

bool is_base_name(std::string_view name) {
    // The explicit length 2 keeps the NUL in the searched set; without it the literal would end at
    // the slash.
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

std::string resolve_in(const std::string& folder, std::string_view name) {
    if (name.empty()) throw ValueError("empty file name");
    if (name.find('\0') != std::string_view::npos) {
        throw ValueError("file name holds a NUL byte: " + py::repr_str(name));
    }
    // Empty names and NUL bytes have already been answered with a ValueError, so what fails here
    // is ".", ".." or a name with a slash, such as "../x".
    if (!is_base_name(name)) {
        throw PermissionError(EACCES, "file name refused, it must name a file inside the user folder: " +
                                          py::repr_str(name));
    }
    if (folder.empty()) return std::string(name);
    // Both "data" and "data/" with "a.csv" give "data/a.csv".
    return folder + (folder.back() == '/' ? "" : "/") + std::string(name);
}

}  // namespace quvenor::core::files
