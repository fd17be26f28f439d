#include "cloudservice/sandbox.hpp"

#include <sched.h>
#include <seccomp.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <memory>
#include <tuple>

#include "cloudservice/uid_block.hpp"
#include "core/errors.hpp"
#include "core/process.hpp"

namespace quvenor::cloudservice {

namespace {

// The files of /etc that the programs read: the dynamic loader's, the alternatives that some
// libraries of /usr are links to (BLAS), the time zone, the names of users and groups, OpenSSL's
// settings. Those that the machine lacks are left out.
constexpr const char* kSystemFiles[] = {"/etc/ld.so.cache",  "/etc/ld.so.conf", "/etc/ld.so.conf.d",
                                        "/etc/alternatives", "/etc/localtime",  "/etc/passwd",
                                        "/etc/group",        "/etc/nsswitch.conf", "/etc/ssl/openssl.cnf"};
// The top folders of the programs and libraries beside /usr: links into /usr on a merged system,
// folders of their own on another.
constexpr const char* kProgramFolders[] = {"/bin", "/sbin", "/lib", "/lib32", "/lib64", "/libx32"};

// `wanted`, or the service's own limit of `resource` where that is lower: a limit set on the service
// (`ulimit -f`, say) binds its backends too.
std::string within_service(int resource, std::uint64_t wanted) {
    rlimit own{};
    if (::getrlimit(resource, &own) == 0 && own.rlim_cur != RLIM_INFINITY)
        wanted = std::min<std::uint64_t>(wanted, own.rlim_cur);
    return std::to_string(wanted);
}

// The file systems that hold nothing a sandbox writes (its root, the tmpfs that hides the state
// folder) are read-only once made: a small size bounds what bubblewrap puts there on the way.
constexpr const char* kReadOnlyTmpfsBytes = "1048576";

constexpr std::uint64_t kPage = 4096;
// What the kernel holds for each System V semaphore: a cache line (64 bytes on x86-64), which the
// semaphores' limits count at 64 bytes.
constexpr std::uint64_t kSemaphoreBytes = 64;

// The sandbox's memory, `limits.tmp_bytes`, in parts: /dev/shm (the shared memory and semaphores of
// the programs, Python's multiprocessing among them) an eighth, System V's shared memory another,
// System V's semaphores a sixty-fourth, /tmp the rest.
struct MemoryShares {
    explicit MemoryShares(const SandboxLimits& limits)
        : shm(std::max<std::uint64_t>(limits.tmp_bytes / 8, kPage)),
          semaphores(std::max<std::uint64_t>(limits.tmp_bytes / 64 / kSemaphoreBytes, 1)),
          tmp(std::max<std::uint64_t>(
              limits.tmp_bytes - std::min(limits.tmp_bytes, 2 * shm + semaphores * kSemaphoreBytes), kPage)) {}
    std::uint64_t shm;         // /dev/shm's size, and System V's shared memory in all
    std::uint64_t semaphores;  // System V's semaphores in all
    std::uint64_t tmp;         // /tmp's size
};

// `how` (--ro-bind, --bind, --ro-bind-try) of `path` at the same place in the sandbox, the folders
// on the way made first, open to every uid (those that bubblewrap makes itself are root's alone).
void bind_at(std::vector<std::string>& command, const char* how, const std::string& path,
             const std::string& source = "") {
    std::vector<std::string> folders;
    for (auto folder = std::filesystem::path(path).parent_path(); folder.has_relative_path();
         folder = folder.parent_path())
        folders.push_back(folder.string());
    for (auto folder = folders.rbegin(); folder != folders.rend(); ++folder)
        command.insert(command.end(), {"--dir", *folder});
    command.insert(command.end(), {how, source.empty() ? path : source, path});
}

// The words that run bubblewrap in an IPC namespace of the sandbox's own (util-linux's unshare;
// in a user namespace of its own too where the service is not root) whose kernel limits bound
// the System V shared memory of its programs to an eighth of `limits.tmp_bytes` in all, in at
// most 64 segments, its semaphores to a sixty-fourth (kSemaphoreBytes each) in at most 64 sets,
// and its message queues to 16 (each of the kernel's default 16 KiB): what the programs leave
// there stays until the sandbox ends, and counts in no memory file system. The sandbox sees its
// /proc/sys read-only (opening), so that none of its processes can raise these limits.
std::vector<std::string> ipc_namespace(const SandboxPrograms& programs, const SandboxLimits& limits) {
    if (!programs.ipc_limits) return {};
    const MemoryShares shares(limits);
    std::vector<std::string> command = {programs.unshare, "--ipc"};
    if (::geteuid() != 0) command.insert(command.end(), {"--user", "--map-root-user"});
    // kernel.sem: the semaphores of one set, of all sets, the operations of one call, the sets.
    const std::string sem = std::to_string(std::min<std::uint64_t>(shares.semaphores, 32000)) + " " +
                            std::to_string(shares.semaphores) + " 500 64";
    const std::string script = "printf %s " + std::to_string(shares.shm) + " > /proc/sys/kernel/shmmax && printf %s " +
                               std::to_string(shares.shm / kPage) +
                               " > /proc/sys/kernel/shmall && printf %s 64 > /proc/sys/kernel/shmmni && "
                               "printf %s 16 > /proc/sys/kernel/msgmni && printf %s '" + sem +
                               "' > /proc/sys/kernel/sem && exec \"$@\"";
    command.insert(command.end(), {"/bin/sh", "-c", script, "sh"});
    return command;
}

// The first words, shared by every sandbox and by the trial run: the namespaces, no capabilities
// (but those that the switch to the sandbox's uid needs, which that switch drops), /usr and the
// folders above read-only, the files of /etc above, devices, and the two memory file systems that
// the sandbox may write, /tmp and /dev/shm, of `limits.tmp_bytes` together.
std::vector<std::string> opening(const SandboxPrograms& programs, const SandboxLimits& limits, bool own_uid) {
    std::vector<std::string> command = ipc_namespace(programs, limits);
    command.insert(command.end(), {programs.bwrap, "--die-with-parent", "--new-session", "--unshare-pid",
                                   "--unshare-uts", "--unshare-net"});
    if (!programs.ipc_limits) command.push_back("--unshare-ipc");
    // A service that is not root makes bubblewrap's IPC namespace in a user namespace of its own,
    // whose root bubblewrap is: the sandbox's processes are the service's user again. That user
    // owns the IPC namespace, and so its limits, which the sandbox sees read-only (below).
    if (::geteuid() != 0)
        command.insert(command.end(), {"--unshare-user", "--uid", std::to_string(::getuid()), "--gid",
                                       std::to_string(::getgid())});
    command.insert(command.end(), {"--cap-drop", "ALL"});
    // bubblewrap enters the user's folder, which is the sandbox's uid's alone, after it has let go of
    // every other capability.
    if (own_uid)
        command.insert(command.end(), {"--cap-add", "CAP_SETUID", "--cap-add", "CAP_SETGID", "--cap-add",
                                       "CAP_DAC_OVERRIDE"});
    command.insert(command.end(), {"--size", kReadOnlyTmpfsBytes, "--tmpfs", "/", "--ro-bind", "/usr", "/usr"});
    for (const char* folder : kProgramFolders) {
        std::error_code error;
        const auto status = std::filesystem::symlink_status(folder, error);
        if (std::filesystem::is_symlink(status)) {
            const std::string target = std::filesystem::read_symlink(folder, error).string();
            if (!error) command.insert(command.end(), {"--symlink", target, folder});
        } else if (std::filesystem::is_directory(status)) {
            command.insert(command.end(), {"--ro-bind", folder, folder});
        }
    }
    for (const char* file : kSystemFiles) bind_at(command, "--ro-bind-try", file);
    // /proc/sys read-only: its files show the namespaces of the process that reads them (the
    // sandbox's limits, above), whichever proc they come through, and a read-only mount keeps
    // every write from them, a process that owns the IPC namespace included. The kernel keeps a
    // mount made read-only in a less privileged namespace so, and refuses such a namespace a new
    // proc beside it.
    const MemoryShares shares(limits);
    command.insert(command.end(), {"--dev", "/dev", "--perms", "01777", "--size", std::to_string(shares.shm),
                                   "--tmpfs", "/dev/shm", "--proc", "/proc", "--ro-bind", "/proc/sys", "/proc/sys",
                                   "--perms", "01777", "--size", std::to_string(shares.tmp), "--tmpfs", "/tmp",
                                   "--setenv", "TMPDIR", "/tmp"});
    return command;
}

// The last words before the program: the root and /dev made read-only, then, inside the sandbox,
// the switch to its uid and the resource limits, set before the program starts, so that nothing
// in the sandbox can raise them and its process limit counts the sandbox's processes alone.
std::vector<std::string> closing(const SandboxPrograms& programs, const SandboxLimits& limits,
                                 std::uint64_t file_bytes, std::optional<unsigned> uid) {
    std::vector<std::string> command = {"--remount-ro", "/dev", "--remount-ro", "/", "--"};
    if (uid) {
        const std::string id = std::to_string(*uid);
        // The switch would clear the parent-death signal that ends the sandbox with bubblewrap.
        command.insert(command.end(), {programs.setpriv, "--reuid=" + id, "--regid=" + id, "--clear-groups",
                                       "--pdeathsig=keep", "--"});
    }
    command.insert(command.end(), {programs.prlimit, "--as=" + within_service(RLIMIT_AS, limits.memory_bytes),
                                   "--fsize=" + within_service(RLIMIT_FSIZE, file_bytes),
                                   "--nproc=" + within_service(RLIMIT_NPROC, limits.processes), "--"});
    return command;
}

}  // namespace

UniqueFd user_namespace_filter() {
    const std::unique_ptr<void, void (*)(scmp_filter_ctx)> filter(seccomp_init(SCMP_ACT_ALLOW), seccomp_release);
    UniqueFd file(::memfd_create("user-namespace-filter", MFD_CLOEXEC));
    const bool made =
        filter && file &&
        seccomp_rule_add(filter.get(), SCMP_ACT_ERRNO(EPERM), SCMP_SYS(unshare), 1,
                         SCMP_A0(SCMP_CMP_MASKED_EQ, CLONE_NEWUSER, CLONE_NEWUSER)) == 0 &&
        seccomp_rule_add(filter.get(), SCMP_ACT_ERRNO(EPERM), SCMP_SYS(clone), 1,
                         SCMP_A0(SCMP_CMP_MASKED_EQ, CLONE_NEWUSER, CLONE_NEWUSER)) == 0 &&
        seccomp_rule_add(filter.get(), SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(clone3), 0) == 0 &&
        seccomp_export_bpf(filter.get(), file.get()) == 0 && ::lseek(file.get(), 0, SEEK_SET) == 0;
    if (!made) throw core::RuntimeError("the system-call filter of the sandboxes cannot be made");
    return file;
}

std::vector<std::string> sandboxed(const SandboxWalls& walls, const std::vector<std::string>& argv) {
    std::vector<std::string> command = opening(walls.programs, walls.limits, walls.uid.has_value());
    if (walls.filter_fd >= 0) command.insert(command.end(), {"--seccomp", std::to_string(walls.filter_fd)});
    const auto add = [&command](std::initializer_list<std::string> words) {
        command.insert(command.end(), words.begin(), words.end());
    };
    const auto bind = [&](const char* how, const std::string& path) { bind_at(command, how, path); };
    // The program itself may lie under /tmp, which the sandbox has empty; the state folder is
    // hidden after it, should it lie inside the program's folder.
    const std::string& program = argv.front();
    bind("--ro-bind", program);
    add({"--size", kReadOnlyTmpfsBytes, "--tmpfs", walls.hidden});
    for (const std::string& path : walls.read_only) bind("--ro-bind", path);
    bind("--bind", walls.user_folder);
    bind_at(command, "--bind", walls.job_log, walls.job_log_file);
    add({"--remount-ro", walls.hidden, "--chdir", walls.user_folder});
    const auto last = closing(walls.programs, walls.limits, walls.file_bytes, walls.uid);
    command.insert(command.end(), last.begin(), last.end());
    command.insert(command.end(), argv.begin(), argv.end());
    return command;
}

std::vector<std::string> sandboxed_program(const std::vector<std::string>& sandbox_arguments) {
    const auto separator = std::find(sandbox_arguments.rbegin(), sandbox_arguments.rend(), "--");
    if (separator == sandbox_arguments.rend()) return {};
    return {separator.base(), sandbox_arguments.end()};
}

namespace {

std::string program_of(int pid) {
    std::error_code error;
    return std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error).string();
}

}  // namespace

int sandboxed_process(int bwrap_pid) {
    // bubblewrap, then its first process in the sandbox (bubblewrap too), then the program.
    const std::string bwrap = program_of(bwrap_pid);
    int pid = bwrap_pid;
    for (int level = 0; level < 2; ++level) {
        const std::string id = std::to_string(pid);
        std::ifstream children("/proc/" + id + "/task/" + id + "/children");
        int child = 0;
        if (!(children >> child) || child <= 0) break;
        pid = child;
        if (program_of(pid) != bwrap) break;
    }
    return pid;
}

namespace {

// Why the trial sandbox, as root with a uid of its own or as the service's user, does not run.
std::optional<std::string> trial_problem(const SandboxPrograms& programs, bool own_uid) {
    const SandboxLimits limits;
    std::vector<std::string> trial = opening(programs, limits, own_uid);
    const auto last =
        closing(programs, limits, limits.folder_bytes,
                own_uid ? std::optional<unsigned>(kFirstSandboxUid) : std::nullopt);
    trial.insert(trial.end(), last.begin(), last.end());
    trial.push_back("/bin/true");
    core::process::Options options;
    options.timeout = std::chrono::seconds(20);
    try {
        const core::process::Result result = core::process::run(trial, options);
        if (result.ok()) return std::nullopt;
        std::string said = result.err;
        while (!said.empty() && (said.back() == '\n' || said.back() == '\r')) said.pop_back();
        return "bubblewrap cannot make a sandbox on this machine (" + (said.empty() ? std::string("no message") : said) +
               "); it needs mount and process namespaces: run as root, or allow unprivileged user namespaces";
    } catch (const core::Error& e) {
        return std::string("bubblewrap cannot be run: ") + e.what();
    }
}

}  // namespace

std::optional<std::string> sandbox_problem(SandboxPrograms& programs) {
    for (auto [name, path, package] : {std::tuple{"bwrap", &programs.bwrap, "bubblewrap"},
                                       {"unshare", &programs.unshare, "util-linux"},
                                       {"prlimit", &programs.prlimit, "util-linux"},
                                       {"setpriv", &programs.setpriv, "util-linux"}}) {
        const auto found = core::process::which(name);
        if (!found)
            return (name == std::string("bwrap") ? std::string("bubblewrap (the program bwrap)")
                                                 : "the program " + std::string(name)) +
                   " is not installed; install the Debian package " + package;
        *path = *found;
    }
    // Root gives each sandbox a uid of its own; where that fails, the sandboxes run as root, whose
    // processes no process limit binds.
    programs.own_uids = ::geteuid() == 0 && !trial_problem(programs, true);
    const auto problem = trial_problem(programs, programs.own_uids);
    if (problem) {
        // A kernel that lets no user namespace set the limits of its IPC namespace.
        programs.ipc_limits = false;
        if (!trial_problem(programs, programs.own_uids)) return std::nullopt;
        programs.ipc_limits = true;
    }
    return problem;
}

}  // namespace quvenor::cloudservice
