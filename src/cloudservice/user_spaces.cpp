#include "cloudservice/user_spaces.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>
#include <vector>

#include "cloudservice/unique_fd.hpp"
#include "cloudservice/user_folder.hpp"
#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/process.hpp"

namespace quvenor::cloudservice {

namespace {

constexpr const char* kImageSuffix = ".img";
// The folders inside each account's file system: hers, and that of her uploads being received.
constexpr const char* kFolder = "/folder";
constexpr const char* kUploads = "/uploads";
// Her job log and her backend's console output, which her programs write too; logs/ links to them.
constexpr const char* kLogs = "/logs";
constexpr std::uint64_t kTrialBytes = std::uint64_t(4) << 20;

std::string mib(std::uint64_t bytes) { return std::to_string(bytes >> 20) + " MiB"; }

// Runs a tool of util-linux or e2fsprogs; a RuntimeError with what it said when it fails. An exit
// status below `tolerated` counts as success (e2fsck's 1 and 2: errors mended).
void run_tool(const std::vector<std::string>& argv, int tolerated = 1) {
    core::process::Options options;
    options.timeout = std::chrono::minutes(10);
    const core::process::Result result = core::process::run(argv, options);
    if (!result.signaled && !result.timed_out && result.exit_status >= 0 && result.exit_status < tolerated) return;
    std::string said = result.err.empty() ? result.out : result.err;
    while (!said.empty() && (said.back() == '\n' || said.back() == ' ')) said.pop_back();
    throw core::RuntimeError(argv.front() + " failed" + (said.empty() ? std::string() : ": " + said));
}

// The mount points of this mount namespace (/proc/self/mountinfo's fifth fields, unescaped).
std::set<std::string> mount_points() {
    std::set<std::string> points;
    std::ifstream info("/proc/self/mountinfo");
    std::string line;
    while (std::getline(info, line)) {
        std::istringstream fields(line);
        std::string field;
        for (int i = 0; i < 5 && fields >> field; ++i) {
        }
        std::string point;
        for (std::size_t i = 0; i < field.size(); ++i) {
            if (field[i] == '\\' && i + 3 < field.size()) {
                point.push_back(static_cast<char>(std::stoi(field.substr(i + 1, 3), nullptr, 8)));
                i += 3;
            } else {
                point.push_back(field[i]);
            }
        }
        points.insert(point);
    }
    return points;
}

// Unmounts `path`; where something still holds it, detaches it from the tree, and the kernel
// frees it (and its loop device) once that lets go.
void unmount(const std::string& path) {
    try {
        run_tool({"umount", path});
    } catch (const core::Error&) {
        try {
            run_tool({"umount", "--lazy", path});
        } catch (const core::Error& e) {
            std::cerr << "quvenor-cloud: warning: " << e.what() << std::endl;
        }
    }
}

constexpr auto kLetGoStep = std::chrono::milliseconds(100);
constexpr int kLetGoSteps = 100;

// Unmounts what a killed service left mounted at `path`, once the processes that held it (its
// backends, which end with it) have let go; a RuntimeError when they do not within 10 s.
void unmount_left(const std::string& path) {
    for (int step = 1;; ++step) {
        try {
            run_tool({"umount", path});
            return;
        } catch (const core::Error&) {
            if (step == kLetGoSteps) throw;
            std::this_thread::sleep_for(kLetGoStep);
        }
    }
}

// Waits until no loop device holds the image `path` (the kernel lets go of one after its last
// unmount); a RuntimeError that says so when one still does after 10 s: the image is in use, and
// no second mount may write it.
void wait_until_detached(const std::string& path) {
    std::string attached;
    for (int step = 0; step < kLetGoSteps; ++step) {
        const core::process::Result result = core::process::run({"losetup", "--associated", path});
        attached = result.out;
        if (result.ok() && attached.empty()) return;
        std::this_thread::sleep_for(kLetGoStep);
    }
    while (!attached.empty() && attached.back() == '\n') attached.pop_back();
    throw core::RuntimeError(path + " is still in use on a loop device (" + attached + ")");
}

// The log `link` of the state folder's logs/ made a link to `file` (`target` from there), which
// takes over what the log held.
void link_log(const std::string& file, const std::string& link, const std::string& target) {
    struct stat st{};
    if (::lstat(link.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return;
    if (::lstat(link.c_str(), &st) == 0) {
        run_tool({"cp", "-a", "--", link, file});
        if (::unlink(link.c_str()) != 0) core::OSError::raise(errno, link);
    }
    if (::symlink(target.c_str(), link.c_str()) != 0) core::OSError::raise(errno, link);
}

void make_folder(const std::string& path) {
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) core::OSError::raise(errno, path);
}

// The file `path` made `bytes` long, its blocks allocated on its file system.
void allocate(const std::string& path, std::uint64_t bytes, int flags) {
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC | flags, 0600));
    if (!fd) core::OSError::raise(errno, path);
    const int err = ::posix_fallocate(fd.get(), 0, static_cast<off_t>(bytes));
    if (err != 0) core::OSError::raise(err, path);
    if (::fsync(fd.get()) != 0) core::OSError::raise(errno, path);
}

// An ext4 file system on the image `path`: no blocks kept for root (the service's own writes
// there count as hers), and its blocks left allocated (mkfs would punch them out of the image).
void make_file_system(const std::string& path) {
    run_tool({"mkfs.ext4", "-q", "-F", "-m", "0", "-E", "nodiscard", path});
}

// Mounts the image on a loop device that takes no discards: a trim (fstrim, a timer's) would
// punch the blocks that the file system frees out of the image, and give the state folder's file
// system room that is hers.
void mount_image(const std::string& image, const std::string& point) {
    run_tool({"mount", "-t", "ext4", "-o", "loop,nosuid,nodev,nodiscard", image, point});
    struct stat st{};
    if (::stat(point.c_str(), &st) != 0) return;
    std::ofstream(
        "/sys/dev/block/" + std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev)) +
        "/queue/discard_max_bytes")
        << "0";
}

}  // namespace

UserSpaces::UserSpaces(const StateFolder& state, std::uint64_t folder_bytes, DiskReserve reserve)
    // Mount points are compared as the kernel names them: absolute, without links.
    : state_{std::filesystem::canonical(state.root).string()},
      folder_bytes_(folder_bytes),
      reserve_(std::move(reserve)),
      counted_(trial()) {}

void UserSpaces::attach_all() {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(state_.spaces(), error)) {
        const std::string name = entry.path().filename().string();
        if (name.size() <= std::string_view(kImageSuffix).size() || !name.ends_with(kImageSuffix)) continue;
        const std::string userid = name.substr(0, name.size() - std::string_view(kImageSuffix).size());
        if (!core::files::is_base_name(userid)) continue;
        if (counted_) {
            // A service that could mount made it; this one cannot, and her files are out of its reach.
            std::cerr << "quvenor-cloud: warning: the files of " << userid << " lie in " << entry.path().string()
                      << ", which this service cannot mount: her folder is empty until a service that can starts"
                      << std::endl;
            continue;
        }
        const std::lock_guard lock(mutex_);
        try {
            attach(userid);
        } catch (const std::exception& e) {
            // Her requests say so again; the others are served.
            std::cerr << "quvenor-cloud: warning: the folder of " << userid << " cannot be attached: " << e.what()
                      << std::endl;
        }
    }
}

UserSpaces::~UserSpaces() {
    const std::lock_guard lock(mutex_);
    for (const std::string& userid : attached_) {
        unmount(state_.user_folder(userid));
        unmount(mount_point_of(userid));
    }
}

std::string UserSpaces::image_of(const std::string& userid) const { return state_.spaces() + "/" + userid + kImageSuffix; }

std::string UserSpaces::mount_point_of(const std::string& userid) const { return state_.spaces() + "/" + userid; }

std::string UserSpaces::folder_of(const std::string& userid) {
    const std::lock_guard lock(mutex_);
    return attached_.contains(userid) ? mount_point_of(userid) + kFolder : state_.user_folder(userid);
}

std::string UserSpaces::uploads_of(const std::string& userid) const {
    return bounded() ? mount_point_of(userid) + kUploads : state_.uploads();
}

std::uint64_t UserSpaces::free_bytes(const std::string& userid) const {
    struct statvfs fs{};
    if (::statvfs(mount_point_of(userid).c_str(), &fs) != 0) return 0;
    return static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize;
}

std::optional<std::string> UserSpaces::trial() const {
    if (::geteuid() != 0) return "the service is not root, so it mounts no file system for each account";
    for (const char* program : {"mkfs.ext4", "e2fsck", "resize2fs"}) {
        if (!core::process::which(program))
            return std::string("the program ") + program + " is not installed; install the Debian package e2fsprogs";
    }
    for (const char* program : {"mount", "umount", "losetup"}) {
        if (!core::process::which(program))
            return std::string("the program ") + program + " is not installed; install the Debian package mount";
    }
    const std::string image = state_.spaces() + "/.trial" + kImageSuffix;
    const std::string point = state_.spaces() + "/.trial";
    std::optional<std::string> problem;
    try {
        make_folder(state_.spaces());
        if (mount_points().contains(point)) unmount_left(point);
        std::filesystem::remove(image);
        allocate(image, kTrialBytes, O_CREAT | O_EXCL);
        make_file_system(image);
        make_folder(point);
        mount_image(image, point);
        unmount(point);
    } catch (const std::exception& e) {
        problem = std::string("no file system can be mounted for each account here (") + e.what() + ")";
    }
    std::error_code error;
    std::filesystem::remove(point, error);
    std::filesystem::remove(image, error);
    // The folder stays only where it holds the users' file systems.
    if (problem) std::filesystem::remove(state_.spaces(), error);
    return problem;
}

void UserSpaces::prepare(const std::string& userid) {
    if (!bounded()) {
        UserFolder(state_.user_folder(userid));
        return;
    }
    const std::lock_guard lock(mutex_);
    if (attached_.contains(userid)) return;
    if (::access(image_of(userid).c_str(), F_OK) != 0) create(userid);
    attach(userid);
}

void UserSpaces::create(const std::string& userid) {
    // One at a time (mutex_ held): the room that each takes is seen by the next.
    const std::uint64_t room = reserve_.room();
    if (room < folder_bytes_)
        throw core::RuntimeError("the service's file system has " + mib(reserve_.free_bytes()) +
                                 " free: a folder of " + mib(folder_bytes_) + " for " + userid +
                                 " would leave less than the " + mib(reserve_.bytes()) +
                                 " that the service keeps for itself and the other users");
    const std::string image = image_of(userid);
    const std::string made = image + ".new";
    try {
        std::filesystem::remove(made);
        allocate(made, folder_bytes_, O_CREAT | O_EXCL);
        make_file_system(made);
        // What her folder held on the state folder's file system moves into hers.
        const std::string point = mount_point_of(userid);
        make_folder(point);
        mount_image(made, point);
        try {
            make_folder(point + kFolder);
            const std::string old = state_.user_folder(userid);
            if (std::filesystem::is_directory(old)) {
                run_tool({"cp", "-a", "--", old + "/.", point + kFolder});
                UserFolder(old).wipe();
            }
        } catch (const std::exception& e) {
            unmount(point);
            throw core::RuntimeError("what the folder of " + userid + " holds does not fit in a file system of " +
                                     mib(folder_bytes_) + ": " + e.what());
        }
        unmount(point);
        if (::rename(made.c_str(), image.c_str()) != 0) core::OSError::raise(errno, image);
    } catch (...) {
        std::error_code error;
        std::filesystem::remove(made, error);
        throw;
    }
}

void UserSpaces::attach(const std::string& userid) {
    const std::string image = image_of(userid);
    const std::string point = mount_point_of(userid);
    const std::string folder = state_.user_folder(userid);
    // A service that was killed left them mounted: nothing of hers may be mounted twice, nor
    // checked while it is.
    const auto mounted = mount_points();
    if (mounted.contains(folder)) unmount_left(folder);
    if (mounted.contains(point)) unmount_left(point);
    wait_until_detached(image);
    run_tool({"e2fsck", "-p", image}, 4);
    struct stat st{};
    if (::stat(image.c_str(), &st) != 0) core::OSError::raise(errno, image);
    if (static_cast<std::uint64_t>(st.st_size) < folder_bytes_) {
        // A larger limit than the one she was made with: her file system grows, as the reserve allows.
        const std::uint64_t more = folder_bytes_ - static_cast<std::uint64_t>(st.st_size);
        if (reserve_.room() < more)
            throw core::RuntimeError("the service's file system has " + mib(reserve_.free_bytes()) +
                                     " free: the folder of " + userid + " cannot grow to " + mib(folder_bytes_) +
                                     " and leave the " + mib(reserve_.bytes()) +
                                     " that the service keeps for itself and the other users");
        allocate(image, folder_bytes_, 0);
        run_tool({"e2fsck", "-f", "-p", image}, 4);
        run_tool({"resize2fs", image});
    }
    // Blocks that a trim freed before are taken again.
    allocate(image, folder_bytes_ > static_cast<std::uint64_t>(st.st_size) ? folder_bytes_ : st.st_size, 0);
    make_folder(point);
    mount_image(image, point);
    try {
        // Its root, as the state folder's own, is the service's alone.
        if (::chmod(point.c_str(), 0700) != 0) core::OSError::raise(errno, point);
        make_folder(point + kFolder);
        make_folder(point + kUploads);
        remove_stale_uploads(point + kUploads);
        make_folder(point + kLogs);
        for (const std::string& name : {job_log_name(userid), backend_output_name(userid)})
            link_log(point + kLogs + "/" + name, state_.logs() + "/" + name,
                     "../" + std::filesystem::path(state_.spaces()).filename().string() + "/" + userid + kLogs + "/" + name);
        make_folder(folder);
        run_tool({"mount", "--bind", point + kFolder, folder});
    } catch (...) {
        unmount(point);
        throw;
    }
    attached_.insert(userid);
}

}  // namespace quvenor::cloudservice
