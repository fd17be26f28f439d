// The record of the running backends in the state folder (backends.pid: one process id a line),
// rewritten at each start and stop, so that a service starting over the folder can stop the
// backends that an earlier instance, killed, left behind.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace quvenor::cloudservice {

// The record at `path` made to name exactly `pids` (an atomic rewrite). Failures are OSErrors.
void write_backend_record(const std::string& path, const std::vector<int>& pids);

// The process of each id that the record at `path` names, held so that its id cannot pass to
// another process meanwhile, when `is_leftover(pid)` says it is one: sent SIGTERM, and SIGKILL
// when it has not ended after `limit`. A missing record names none; nothing here fails.
void stop_recorded_backends(const std::string& path, const std::function<bool(int pid)>& is_leftover,
                            std::chrono::milliseconds limit);

// What /proc tells of the process `pid`: its program (the target of /proc/<pid>/exe, less the
// " (deleted)" of a replaced file), its arguments, and its parent's id; empty or -1 when unknown.
std::string process_program(int pid);
std::vector<std::string> process_arguments(int pid);
int process_parent(int pid);
// The processor time (ns) that the threads of `pid` and of its descendants have run, summed; it
// changes whenever one of them does anything. 0 when /proc tells nothing.
std::uint64_t process_tree_runtime(int pid);
// The blocks (bytes) of the files on the device `device` that the processes of the tree of `pid`
// hold open or mapped and that no name leads to any more (removed while open), each file once and
// at least 4 KiB; 0 when /proc tells nothing.
std::uint64_t process_tree_unlinked_bytes(int pid, std::uint64_t device);
// The blocks (bytes) of the regular files on the device `device` that the processes of the tree of
// `pid` hold open for writing, each file once; of each process the first 4096 descriptors are
// looked at. A job that writes a file fast makes it grow between two looks.
std::uint64_t process_tree_written_bytes(int pid, std::uint64_t device);
// Whether a process of the tree of `pid` holds a TCP connection (a socket that does not listen)
// of this process's network namespace: a client is being served.
bool process_tree_connected(int pid);

}  // namespace quvenor::cloudservice
