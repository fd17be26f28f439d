// Files and folders: whole-file reads, atomic writes, private temporary folders, Python's
// os.path name rules, and the check that keeps a received file name inside the user's folder.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace quvenor::core::files {

// The whole content of a file. Failures are OSErrors with Python's text naming `path`.
std::string read_file(const std::string& path);

// Writes a file so that readers see either the old content or the complete new one: the bytes
// go to a hidden temporary file in the same folder, which is flushed to disk and renamed over
// `path` by commit(). A writer destroyed without commit() removes its temporary file and leaves
// `path` untouched; so does any failure. Failures are OSErrors naming `path`. The temporary file
// is locked (flock) while its writer lives.
// An existing file keeps its permission bits; a new one gets 0666 minus the umask.
class AtomicWriter {
public:
    explicit AtomicWriter(std::string path);
    // The file gets exactly the permission bits `mode` (0600 for a private file), from the
    // moment its temporary file exists, whatever an earlier file of that name had.
    AtomicWriter(std::string path, unsigned mode);
    ~AtomicWriter();
    AtomicWriter(const AtomicWriter&) = delete;
    AtomicWriter& operator=(const AtomicWriter&) = delete;

    // Appends bytes (buffered). After a failure or commit() the writer is closed and further
    // calls are a ValueError.
    void write(std::string_view bytes);
    void commit();

    const std::string& path() const noexcept { return path_; }

private:
    AtomicWriter(std::string path, const unsigned* mode);
    void write_through(std::string_view bytes);
    void flush_buffer();
    void check_open() const;
    [[noreturn]] void fail(int err);
    void discard() noexcept;

    std::string path_;
    std::string temp_path_;
    std::string buffer_;
    int fd_ = -1;
    std::uint64_t written_ = 0;         // bytes in the temporary file
    std::uint64_t writeback_from_ = 0;  // bytes the kernel was not yet asked to write out
};

// Removes what AtomicWriters of `path` leave behind when their process is killed: the hidden
// temporary files `.<name>.XXXXXX` beside it that no writer holds locked, so that the temporary
// file of a writer at work, in this process or another, stays. Files it cannot remove stay; it
// never fails.
void remove_stale_temporaries(const std::string& path);

// The whole of `text` written to `path` through an AtomicWriter.
void write_file_atomic(const std::string& path, std::string_view text);
// The same with the permission bits `mode`, as AtomicWriter(path, mode) gives them.
void write_file_atomic(const std::string& path, std::string_view text, unsigned mode);

// The bytes of `from` copied to `to` through an AtomicWriter, block by block, so that a table of
// any size costs one block of memory. Failures are OSErrors naming the file concerned.
void copy_file_atomic(const std::string& from, const std::string& to);

// The system temporary folder as Python's tempfile.gettempdir() chooses it: the first of
// $TMPDIR, $TEMP, $TMP (those set and not empty), /tmp, /var/tmp, /usr/tmp and the current folder
// in which a new file can be created, written and removed, made absolute; chosen at each call,
// so a folder that went away is not chosen again. None usable: a FileNotFoundError naming the
// candidates.
std::string temp_dir();

// A new folder only the user can enter (mode 0700), named `prefix` plus six random characters,
// inside `parent` (the system temporary folder when empty). Returns its path.
std::string make_temp_dir(std::string_view prefix, const std::string& parent = "");
// A new empty file only the user can read and write (mode 0600), named `prefix` plus six random
// characters, in the system temporary folder. Returns its path.
std::string make_temp_file(std::string_view prefix);

// Whether two paths name the same file: equal once made absolute and normal, or, when both
// exist, the same device and inode (a hard link, a symbolic link, another spelling). Never fails.
bool same_file(const std::string& a, const std::string& b);

// os.path.basename: the text after the last '/'.
std::string basename(std::string_view path);
// os.path.splitext: (root, extension); leading dots of the last component start no extension,
// so ".bashrc" and "a/..x" have none.
std::pair<std::string, std::string> splitext(std::string_view path);

// True for a plain file name: not empty, not "." or "..", without '/' or NUL.
bool is_base_name(std::string_view name);
// The path of the file `name` inside `folder` (os.path.join of the two). A name that is not a
// plain file name is refused: an empty name or one holding a NUL byte is a ValueError, a name
// that would reach outside the folder a PermissionError.
std::string resolve_in(const std::string& folder, std::string_view name);

}  // namespace quvenor::core::files
