/*
 * Plays the remote account on the local disk: a private folder stands for the user's remote
 * folder, sending a file becomes a symbolic link and fetching one becomes a copy. The constructor
 * has to make that folder first, since the other operations build their paths from it. File
 * checksums decide whether a file is already in place. Wiping empties the folders before removing
 * them, because rmdir takes only empty ones, and deletes links without touching the files they
 * point to.
 */
#include "client/local_meter.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <vector>

#include "client/template_files.hpp"
#include "cloud/errors.hpp"
#include "core/digest.hpp"
#include "core/errors.hpp"
#include "core/files.hpp"

namespace quvenor::client {
namespace {

// Follows links, so a link whose target has gone counts as absent.
bool exists_followed(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

bool is_regular_file(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string current_folder() {
    std::vector<char> buffer(4096);
    // ERANGE means only that the path did not fit, so the buffer doubles (4096, then 8192) and the
    // call is repeated; another error is raised.
    while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
        if (errno != ERANGE) core::OSError::raise(errno);
        buffer.resize(buffer.size() * 2);
    }
    return buffer.data();
}

// Names in `folder`, "." and ".." left out. A folder that cannot be listed is raised.
std::vector<std::string> list_folder(const std::string& folder) {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) core::OSError::raise(errno, folder);
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(dir);
    // The complete list is returned after the folder is closed, so callers can delete entries
    // without disturbing a running readdir.
    return names;
}

// Unlinks every entry of `folder` that is a file or a link; folders stay.
void unlink_entries(const std::string& folder) {
    // Results are ignored: unlink fails on a subfolder, which is how folders stay.
    for (const std::string& name : list_folder(folder)) ::unlink((folder + "/" + name).c_str());
}

// Writes all of `text` to `fd`; a failure is an OSError naming `path`.
void write_all(int fd, std::string_view text, const std::string& path) {
    while (!text.empty()) {
        // write may take only part of the text: after 4 of 10 bytes the loop goes on with the
        // remaining 6. An interrupted call is repeated with nothing removed.
        const ssize_t written = ::write(fd, text.data(), text.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            core::OSError::raise(errno, path);
        }
        text.remove_prefix(static_cast<std::size_t>(written));
    }
}

// Creates `path` or cuts it to empty, then writes text `position` of `texts` into it. The file
// is closed also when there is no such text or the write fails.
void stage_file(const std::string& path, const std::vector<std::string>& texts, std::size_t position) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) core::OSError::raise(errno, path);
    try {
        if (position >= texts.size()) throw core::IndexError("no text for the template file " + path);
        write_all(fd, texts[position], path);
    } catch (...) {
        ::close(fd);
        throw;
    }
    // This close stands outside the try block, so a failure here cannot close the descriptor
    // twice. It is checked because some file systems report a failed write only on close.
    if (::close(fd) != 0) core::OSError::raise(errno, path);
}

void empty_and_remove(const std::string& folder) {
    struct stat st {};
    // lstat does not follow links, so a link in the folder's place is left alone and the folder it
    // points to is not emptied. A missing folder is no error.
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
    unlink_entries(folder);
    ::rmdir(folder.c_str());
}

}  // namespace

// A link's relative target is resolved from the link's own folder, so upload needs an absolute
// one. In /home/u, "a//./b/../c" gives "/home/u/a/b/../c"; ".." stays because dropping it together
// with "b" would name another file if "b" were a link.
std::string absolute_link_target(const std::string& path) {
    const std::string full = (!path.empty() && path.front() == '/') ? path : current_folder() + "/" + path;
    std::string out;
    std::size_t start = 0;
    while (start <= full.size()) {
        std::size_t end = full.find('/', start);
        if (end == std::string::npos) end = full.size();
        const std::string part = full.substr(start, end - start);
        if (!part.empty() && part != ".") out += "/" + part;
        start = end + 1;
    }
    return out.empty() ? "/" : out;
}

// templatedir_ is built from workingdir_, which must therefore stay declared before it in the
// class.
LocalMeter::LocalMeter(const std::string& workingdir, std::string token)
    : workingdir_(workingdir + "/local" + std::to_string(::getpid())),
      templatedir_(workingdir_ + "/templates"),
      token_(std::move(token)) {
    if (::mkdir(workingdir_.c_str(), 0700) != 0) core::OSError::raise(errno, workingdir_);
    cwd_ = current_folder();
}

bool LocalMeter::login(const std::optional<std::string>&, const std::optional<std::string>&, bool) { return true; }

bool LocalMeter::change_passwd() {
    throw cloud::ConnectionError("Tovrel change_password: not available for local version.");
}

bool LocalMeter::terminate() { throw cloud::ConnectionError("Tovrel terminate: not available for local version."); }

std::string LocalMeter::remote_crc32(const std::string& remotefname) {
    const std::string path = workingdir_ + "/" + remotefname;
    // A missing file answers the text of a zero checksum instead of failing.
    if (!exists_followed(path)) return "00000000";
    return core::digest::file_crc32(path);
}

bool LocalMeter::exists(const std::string& fname, const std::string& dirname) {
    if (!is_regular_file(fname)) return false;
    const std::string local = core::digest::file_crc32(fname);
    // Only the base name counts on the remote side: "data/train.csv" is looked up as "train.csv"
    // in the given subfolder.
    const std::string there = workingdir_ + "/" + dirname + "/" + core::files::basename(fname);
    return core::digest::file_crc32(there) == local;
}

bool LocalMeter::upload(const std::string& fname, const std::string&) {
    if (!is_regular_file(fname)) throw core::FileNotFoundError(ENOENT, "TOvrel: file " + fname + " not found");
    const std::string target = workingdir_ + "/" + core::files::basename(fname);
    // False means that nothing had to be sent, and the existing entry stays.
    if (core::digest::file_crc32(fname) == core::digest::file_crc32(target)) return false;
    struct stat st {};
    // symlink refuses an existing name, so the old entry goes first. lstat also sees a link whose
    // target has gone, which stat would miss.
    if (::lstat(target.c_str(), &st) == 0 && ::unlink(target.c_str()) != 0) core::OSError::raise(errno, target);
    if (::symlink(absolute_link_target(fname).c_str(), target.c_str()) != 0) core::OSError::raise(errno, target);
    return exists_followed(target);
}

void LocalMeter::download(const std::string& remotefname, const std::string& localfname) {
    const std::string source = workingdir_ + "/" + remotefname;
    struct stat from {};
    if (::stat(source.c_str(), &from) != 0) {
        throw core::FileNotFoundError(ENOENT, "TOvrel: File not found: " + source);
    }
    const std::string destination = localfname.empty() ? core::files::basename(source) : localfname;
    struct stat to {};
    // Both calls follow links, so this also catches fetching a linked-in file back onto its own
    // original. A destination that does not exist yet passes.
    if (::stat(destination.c_str(), &to) == 0 && to.st_dev == from.st_dev && to.st_ino == from.st_ino) {
        throw core::OSError("'" + source + "' and '" + destination + "' are the same file");
    }
    core::files::copy_file_atomic(source, destination);
}

void LocalMeter::prepareTemplates() {
    const TemplateFiles& table = template_files();
    if (::mkdir(templatedir_.c_str(), 0777) != 0 && errno != EEXIST) core::OSError::raise(errno, templatedir_);
    for (std::size_t i = 0; i < table.filenames.size(); ++i) {
        stage_file(core::files::resolve_in(templatedir_, table.filenames[i]), table.txtfiles, i);
    }
}

bool LocalMeter::wipe() {
    // The working folder's files, then the template and compiled-module folders emptied, removed.
    std::exception_ptr listing_failure;
    // The first listing failure skips the remaining steps of this block, and the rmdir below then
    // fails unnoticed if entries are left.
    try {
        unlink_entries(workingdir_);
        empty_and_remove(templatedir_);
        empty_and_remove(workingdir_ + "/__pycache__");
    } catch (const core::OSError&) {
        listing_failure = std::current_exception();
    }
    // The working folder and the job log go in any case; a listing failure passes on afterwards.
    ::rmdir(workingdir_.c_str());
    ::unlink((workingdir_ + ".log").c_str());
    if (listing_failure) std::rethrow_exception(listing_failure);
    return true;
}

}  // namespace quvenor::client
