#include "cloudservice/sandbox.hpp"

#include <sys/resource.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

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

// The namespaces and the system view shared by every sandbox and by the trial run: /usr and the
// folders above read-only, the files of /etc above, devices, an empty /tmp of its own of a bounded
// size, no network but a loopback interface of its own, and the resource limits.
std::vector<std::string> common_walls(const std::string& prlimit, const std::string& bwrap,
                                      const SandboxLimits& limits, std::uint64_t file_bytes) {
    // prlimit sets the limits on itself and runs bwrap in its place, whose processes inherit them.
    std::vector<std::string> command = {prlimit,
                                        "--as=" + within_service(RLIMIT_AS, limits.memory_bytes),
                                        "--fsize=" + within_service(RLIMIT_FSIZE, file_bytes),
                                        "--nproc=" + within_service(RLIMIT_NPROC, limits.processes),
                                        bwrap,         "--die-with-parent", "--new-session", "--unshare-pid",
                                        "--unshare-ipc", "--unshare-uts",   "--unshare-net", "--as-pid-1",
                                        "--cap-drop",    "ALL",             "--ro-bind",     "/usr",
                                        "/usr"};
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
    for (const char* file : kSystemFiles) command.insert(command.end(), {"--ro-bind-try", file, file});
    command.insert(command.end(), {"--dev", "/dev", "--proc", "/proc", "--size", std::to_string(limits.tmp_bytes),
                                   "--tmpfs", "/tmp", "--setenv", "TMPDIR", "/tmp"});
    return command;
}

}  // namespace

std::vector<std::string> sandboxed(const SandboxWalls& walls, const std::vector<std::string>& argv) {
    std::vector<std::string> command = common_walls(walls.prlimit, walls.bwrap, walls.limits, walls.file_bytes);
    const auto add = [&command](std::initializer_list<std::string> words) {
        command.insert(command.end(), words.begin(), words.end());
    };
    // The program itself may lie under /tmp, which the sandbox has empty; the state folder is
    // hidden after it, should it lie inside the program's folder.
    const std::string& program = argv.front();
    add({"--ro-bind", program, program});
    add({"--tmpfs", walls.hidden});
    for (const std::string& path : walls.read_only) add({"--ro-bind", path, path});
    add({"--bind", walls.user_folder, walls.user_folder, "--bind", walls.job_log, walls.job_log});
    add({"--remount-ro", walls.hidden, "--chdir", walls.user_folder, "--"});
    command.insert(command.end(), argv.begin(), argv.end());
    return command;
}

std::vector<std::string> sandboxed_program(const std::vector<std::string>& sandbox_arguments) {
    auto separator = std::find(sandbox_arguments.begin(), sandbox_arguments.end(), "--");
    if (separator == sandbox_arguments.end()) return {};
    return {separator + 1, sandbox_arguments.end()};
}

int sandboxed_process(int bwrap_pid) {
    const std::string id = std::to_string(bwrap_pid);
    std::ifstream children("/proc/" + id + "/task/" + id + "/children");
    int child = 0;
    return children >> child && child > 0 ? child : bwrap_pid;
}

std::optional<std::string> sandbox_problem(std::string& bwrap, std::string& prlimit) {
    const auto found = core::process::which("bwrap");
    if (!found) return "bubblewrap (the program bwrap) is not installed; install the Debian package bubblewrap";
    bwrap = *found;
    const auto limiter = core::process::which("prlimit");
    if (!limiter) return "the program prlimit is not installed; install the Debian package util-linux";
    prlimit = *limiter;
    const SandboxLimits limits;
    std::vector<std::string> trial = common_walls(prlimit, bwrap, limits, limits.folder_bytes);
    trial.insert(trial.end(), {"--", "/bin/true"});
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

}  // namespace quvenor::cloudservice
