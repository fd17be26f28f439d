/*
 * Writes and reads the record of backend processes, stops those left over, and answers questions
 * about a process and its descendants from /proc. Stopping works through pidfds: each recorded
 * process is held, checked by the caller's predicate, sent SIGTERM and then awaited until one
 * common deadline. The queries keep no state between calls, and each walks the process tree anew.
 * Processes may end during a walk, so entries that cannot be opened mostly count as nothing
 * instead of failing the query.
 */
#include "cloudservice/backend_record.hpp"

#include <poll.h>
#include <sys/stat.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>

#include "cloudservice/unique_fd.hpp"
#include "core/files.hpp"

namespace quvenor::cloudservice {

namespace {

using Clock = std::chrono::steady_clock;

// Debian 12's <sys/pidfd.h> declares its functions without C linkage: the system calls themselves.
int pidfd_open(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }
// Without a siginfo the kernel fills in what kill() would send.
int pidfd_send_signal(int pidfd, int signum) {
    return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, signum, nullptr, 0));
}

// Gives the empty text when the file cannot be opened, as for a process that has ended.
std::string proc_text(int pid, const char* name) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/" + name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The inodes of the sockets that the processes of the tree of `pid` hold.
void tree_sockets(int pid, std::set<std::string>& inodes) {
    std::error_code error;
    const std::string root = "/proc/" + std::to_string(pid);
    for (const auto& fd : std::filesystem::directory_iterator(root + "/fd", error)) {
        std::error_code unreadable;
        const std::string target = std::filesystem::read_symlink(fd.path(), unreadable).string();
        // "socket:[12345]" has 14 characters; 8 are skipped and 14 - 9 = 5 are taken, which leaves
        // "12345".
        if (!unreadable && target.starts_with("socket:[") && target.ends_with("]"))
            inodes.insert(target.substr(8, target.size() - 9));
    }
    // Each thread lists the children it started itself, so the main thread's list alone would miss
    // some.
    for (const auto& task : std::filesystem::directory_iterator(root + "/task", error)) {
        std::ifstream children(task.path() / "children");
        for (int child = 0; children >> child;) tree_sockets(child, inodes);
    }
}

// The processes of the tree of `pid`, `pid` first.
std::vector<int> tree_of(int pid) {
    std::vector<int> tree = {pid};
    // The vector grows during the loop, so it is walked by index: push_back() may move the
    // elements and would invalidate iterators.
    for (std::size_t i = 0; i < tree.size(); ++i) {
        std::error_code error;
        const std::string tasks = "/proc/" + std::to_string(tree[i]) + "/task";
        for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
            std::ifstream children(task.path() / "children");
            for (int child = 0; children >> child;) tree.push_back(child);
        }
    }
    return tree;
}

}  // namespace

void write_backend_record(const std::string& path, const std::vector<int>& pids) {
    std::string text;
    // The ids 41 and 57 give "41\n57\n"; no ids give an empty file, which names no backend.
    for (int pid : pids) text += std::to_string(pid) + "\n";
    core::files::write_file_atomic(path, text, 0600);
}

void stop_recorded_backends(const std::string& path, const std::function<bool(int pid)>& is_leftover,
                            std::chrono::milliseconds limit) {
    std::ifstream record(path);
    std::vector<UniqueFd> leftovers;
    for (long pid = 0; record >> pid;) {
        // Keeps the cast to pid_t in range and passes over zero and negative numbers. Reading ends
        // at the first text that is not a number.
        if (pid <= 0 || pid > 0x3fffffff) continue;
        // Held first, checked after: a process that ended since, and one that has its id now, is
        // never signalled.
        UniqueFd held(pidfd_open(static_cast<pid_t>(pid)));
        if (held && is_leftover(static_cast<int>(pid)) && pidfd_send_signal(held.get(), SIGTERM) == 0) {
            // The descriptor moves along and stays open, so the later wait and SIGKILL reach this
            // very process.
            leftovers.push_back(std::move(held));
        }
    }
    // One deadline for all: with a limit of 2000 ms, a first process that takes 1500 leaves 500
    // for the second.
    const auto deadline = Clock::now() + limit;
    for (const UniqueFd& leftover : leftovers) {
        pollfd ended{leftover.get(), POLLIN, 0};
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            // A negative timeout would make poll() wait without end, so it is raised to 0. Past
            // the deadline each process still gets one look, and one that has ended is not killed.
            const int ready = ::poll(&ended, 1, static_cast<int>(std::max<long>(left.count(), 0)));
            // A pidfd becomes readable when its process ends. An interrupted poll returns -1,
            // matches neither case and is repeated with the time that is left.
            if (ready > 0) break;
            if (ready == 0) {
                pidfd_send_signal(leftover.get(), SIGKILL);
                break;
            }
        }
    }
}

std::string process_program(int pid) {
    char target[4096];
    const ssize_t size = ::readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), target, sizeof target);
    // readlink() cuts a long target without saying so, so a completely filled buffer counts as
    // unknown. It adds no closing NUL either, hence the explicit size below.
    if (size <= 0 || static_cast<std::size_t>(size) == sizeof target) return {};
    std::string program(target, static_cast<std::size_t>(size));
    const std::string replaced = " (deleted)";
    if (program.size() > replaced.size() && program.ends_with(replaced))
        program.resize(program.size() - replaced.size());
    return program;
}

std::vector<std::string> process_arguments(int pid) {
    std::vector<std::string> arguments;
    std::istringstream text(proc_text(pid, "cmdline"));
    // Each argument ends with a NUL, the last included, so no extra empty one appears at the end,
    // while empty arguments in between are kept.
    for (std::string argument; std::getline(text, argument, '\0');) arguments.push_back(argument);
    return arguments;
}

// The sum can also fall, when a thread or a child ends and its time is no longer listed, so
// compare two readings for a difference, not for growth.
std::uint64_t process_tree_runtime(int pid) {
    std::uint64_t total = 0;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        // schedstat: "<ns on the processor> <ns waiting> <time slices>"; children: the task's children.
        std::ifstream schedstat(task.path() / "schedstat");
        std::uint64_t runtime = 0;
        if (schedstat >> runtime) total += runtime;
        std::ifstream children(task.path() / "children");
        for (int child = 0; children >> child;) total += process_tree_runtime(child);
    }
    return total;
}

std::uint64_t process_tree_unlinked_bytes(int pid, std::uint64_t device) {
    // Inode numbers suffice as keys because files of other devices are turned away before the
    // insertion.
    std::set<std::uint64_t> counted;
    std::uint64_t total = 0;
    const auto count = [&](const std::filesystem::path& link) {
        struct stat st{};
        // stat() follows the /proc link to the open file itself, which works even after its name
        // is gone.
        if (::stat(link.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 0 || st.st_dev != device ||
            !counted.insert(st.st_ino).second)
            return;
        // st_blocks counts units of 512 bytes: 16 blocks make 8192, and a file without blocks
        // still counts 4096.
        total += std::max<std::uint64_t>(static_cast<std::uint64_t>(st.st_blocks) * 512, 4096);
    };
    for (int process : tree_of(pid)) {
        const std::filesystem::path root = "/proc/" + std::to_string(process);
        std::error_code error;
        for (const auto& fd : std::filesystem::directory_iterator(root / "fd", error)) count(fd.path());
        // A file mapped and then closed and removed: its mapping, "start-end perms offset dev inode
        // path (deleted)", names it in map_files.
        std::ifstream maps(root / "maps");
        for (std::string line; std::getline(maps, line);) {
            // The first field of the line, the address range, is also the name of the entry in
            // map_files.
            if (line.ends_with(" (deleted)")) count(root / "map_files" / line.substr(0, line.find(' ')));
        }
    }
    return total;
}

std::uint64_t process_tree_written_bytes(int pid, std::uint64_t device) {
    constexpr std::size_t kDescriptorsLookedAt = 4096;
    std::set<std::uint64_t> counted;
    std::uint64_t total = 0;
    for (int process : tree_of(pid)) {
        std::error_code error;
        std::size_t looked_at = 0;
        for (const auto& fd :
             std::filesystem::directory_iterator("/proc/" + std::to_string(process) + "/fd", error)) {
            // Counts each descriptor, sockets and read-only ones too, and starts again for the
            // next process; this bounds the work for a process with very many open.
            if (++looked_at > kDescriptorsLookedAt) break;
            // The link's own mode tells how the descriptor was opened: writable, or not.
            struct stat link{};
            struct stat st{};
            // The insertion stands last, so a file seen first through a read-only descriptor is
            // still counted when a writable one follows.
            if (::lstat(fd.path().c_str(), &link) != 0 || (link.st_mode & S_IWUSR) == 0 ||
                ::stat(fd.path().c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_dev != device ||
                !counted.insert(st.st_ino).second)
                continue;
            total += static_cast<std::uint64_t>(st.st_blocks) * 512;
        }
    }
    return total;
}

bool process_tree_connected(int pid) {
    std::set<std::string> inodes;
    tree_sockets(pid, inodes);
    // Without sockets no line can match, so the tables need not be read.
    if (inodes.empty()) return false;
    // Each line after the header: "sl local remote state tx:rx tr:when retransmits uid timeout
    // inode ..."; the state 0A is a listening socket.
    for (const char* table : {"/proc/self/net/tcp", "/proc/self/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
            if (fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode &&
                state != "0A" && inodes.count(inode) != 0)
                return true;
        }
    }
    return false;
}

int process_parent(int pid) {
    // "pid (name) state ppid ...": the name may hold anything, ")" included.
    const std::string stat = proc_text(pid, "stat");
    // The last ")" ends the name: "42 (a) b) S 7" leaves " S 7", so the state is S and the parent
    // 7. A process that has ended gives an empty text and thus -1.
    const auto name_end = stat.rfind(')');
    if (name_end == std::string::npos) return -1;
    std::istringstream rest(stat.substr(name_end + 1));
    std::string state;
    int parent = -1;
    rest >> state >> parent;
    return parent;
}

}  // namespace quvenor::cloudservice
