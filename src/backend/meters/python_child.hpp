// Python children of the meters: the configured interpreter (QUVENOR_PYTHON, looked up on PATH)
// run on an argument vector, never through a shell, in a process group of its own, with a time
// limit and, under the server policy, a cleared environment and resource limits.
#pragma once

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "core/commands.hpp"
#include "core/process.hpp"

namespace quvenor::meters {

// The server policy, off until switched on; the standalone server switches it on at start-up.
// Under it every Python child gets an environment of PATH, LANG and HOME (its working folder)
// alone, and limits on CPU time, address space and file size, with core files off.
void set_server_policy(bool on);
bool server_policy_enabled();

// The time limit of one Python child: ZMKPYTHONTIMEOUT in seconds, 86400 when unset. A value
// that is not a positive number is a ValueError naming the variable.
std::chrono::milliseconds python_time_limit();

// Runs the interpreter with `args` in the folder `cwd`: standard input from /dev/null, standard
// output captured whole, standard error copied to io.err (and kept in the result).
// When the time limit passes, the child's whole process group is killed and the run fails with a
// TimeoutError naming the limit; Ctrl-C kills the group the same way and raises Interrupted.
// Paths among `args` must be absolute (see absolute_path), since the child's folder differs.
core::process::Result run_python(const std::vector<std::string>& args, const std::string& cwd, core::commands::JobIO& io);

// The same run started at once on a thread of its own, so that several run side by side; finish()
// waits for it and reports it as run_python does (its standard error reaches io.err then). A run
// that is not finished is waited for when it is destroyed.
class PythonRun {
public:
    PythonRun(const std::vector<std::string>& args, const std::string& cwd);
    core::process::Result finish(core::commands::JobIO& io);

private:
    std::chrono::milliseconds limit_;
    std::future<core::process::Result> result_;
};

// `path` made absolute against the current folder (lexically; nothing needs to exist).
std::string absolute_path(const std::string& path);

// The folder part of `path` (up to its last separator); "." for a bare file name.
std::string folder_of(const std::string& path);

}  // namespace quvenor::meters
