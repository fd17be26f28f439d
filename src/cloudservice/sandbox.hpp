// The wall around each backend: bubblewrap (bwrap) runs the backend server in mount, process,
// IPC, host-name and network namespaces of its own, without capabilities. Of the machine it sees
// only what a backend and the programs it runs need, read-only: /usr and the top folders of
// programs and libraries, the few files of /etc they read, the backend program and the files it
// loads; beside that two memory file systems of its own (/tmp, /dev/shm), and of the service's
// state folder its user's folder (read-write), its job log (read-write), its user database and
// the backends' certificate chain (read-only). Everything else is read-only: the root, /dev. The
// service's other files, the other users' folders, every home folder, the machine's other files
// and its processes are out of its sight, and so is everything that the user's programs, which it
// runs, try to reach; a link in the user's folder that points elsewhere leads to nothing. Its
// network is a loopback interface of its own: nothing in the sandbox can connect to the service,
// to another backend or to any port of the machine, nor listen on one; the backend serves on a
// socket that the service binds and hands in. The backend runs under bubblewrap's own first
// process of the sandbox, which reaps its orphans; the service signals the backend itself, and
// every process in the sandbox ends with it. The sandbox ends with the service. Its memory file
// systems and its System V shared memory and semaphores (bounded by the kernel's limits of its IPC
// namespace, which util-linux's unshare makes before bubblewrap starts, and which the sandbox sees
// read-only in /proc/sys; a system-call filter keeps it from making namespaces of other limits)
// have a bounded size together, and
// each of its processes gets resource limits (prlimit, util-linux, run inside the sandbox before
// the backend) on its address space, on the size of a file it writes (what is left of its user's
// folder's limit when it starts) and on its processes. Where
// the service is root, the sandbox's processes run as a uid of their own (setpriv, util-linux),
// one per user, so that the process limit counts that user's processes alone; elsewhere the
// sandbox's user namespace, which bubblewrap makes, counts them apart from the others'.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cloudservice/unique_fd.hpp"

namespace quvenor::cloudservice {

// What a sandbox's programs may take of the machine.
struct SandboxLimits {
    std::uint64_t tmp_bytes = std::uint64_t(256) << 20;     // its /tmp and /dev/shm together
    std::uint64_t memory_bytes = std::uint64_t(4) << 30;    // RLIMIT_AS of each process
    std::uint64_t folder_bytes = std::uint64_t(1) << 30;    // its user's folder in total
    std::uint64_t processes = 1024;                          // RLIMIT_NPROC (the sandbox's processes)
    // The free space of the state folder's file system that no upload or job may take.
    std::uint64_t reserve_bytes = std::uint64_t(512) << 20;
};

// The programs that make a sandbox, by their full paths, and whether each sandbox runs as a uid
// of its own.
struct SandboxPrograms {
    std::string unshare;
    std::string bwrap;
    std::string prlimit;
    std::string setpriv;
    bool own_uids = false;
    // Whether each sandbox's IPC namespace gets the kernel limits of ipc_namespace (sandbox.cpp);
    // a kernel that lets no user namespace set them, where the service is not root, leaves the
    // kernel's defaults.
    bool ipc_limits = true;
};

struct SandboxWalls {
    SandboxPrograms programs;
    // The descriptor, as the sandbox's command inherits it, of the system-call filter that
    // user_namespace_filter gives; -1: none.
    int filter_fd = -1;
    std::optional<unsigned> uid;               // the uid and gid its processes run as; none: the service's
    SandboxLimits limits;
    std::uint64_t file_bytes = 0;              // RLIMIT_FSIZE of each process
    std::string hidden;                        // the state folder, hidden but for what follows
    std::string user_folder;                   // read-write; the backend starts in it
    std::string job_log;                       // read-write, a file that exists
    std::string job_log_file;                  // where that file lies, when elsewhere (her own file system)
    std::vector<std::string> read_only;        // files or folders seen as they are
};

// A file of no name that holds the system-call filter (seccomp, compiled by libseccomp) that
// keeps every process of a sandbox from making a user namespace (unshare or clone with
// CLONE_NEWUSER: "Operation not permitted"; clone3, which the C library then does without, is
// refused as unknown), in which it could make an IPC namespace of the kernel's default limits.
// bubblewrap reads it from its descriptor (SandboxWalls::filter_fd). A RuntimeError when it
// cannot be made.
UniqueFd user_namespace_filter();

// The command line that runs `argv` inside the walls. Every path must be absolute.
std::vector<std::string> sandboxed(const SandboxWalls& walls, const std::vector<std::string>& argv);

// The backend program's command line inside a sandboxed one: the words after the last "--",
// empty when there is none.
std::vector<std::string> sandboxed_program(const std::vector<std::string>& sandbox_arguments);

// The process of the program that the sandbox `bwrap_pid` runs, to be signalled in its stead
// (bwrap passes no signal on); the last process of bubblewrap's on the way while it has none.
int sandboxed_process(int bwrap_pid);

// Why no backend can be walled off on this machine (no bwrap program, no namespaces), or none
// when a sandbox like that of `sandboxed` starts: the programs found on PATH are tried once, as
// root with a uid of the sandboxes' own, else as the service's user. `programs` receives their
// full paths and whether sandboxes run as uids of their own.
std::optional<std::string> sandbox_problem(SandboxPrograms& programs);

}  // namespace quvenor::cloudservice
