/*
 * Starts Python children and turns how they end into a result or an exception. run_python does
 * both in the caller's thread, while PythonRun starts the child in its constructor and collects it
 * in finish(). Either way python_argv and python_options prepare the run and reported() judges it.
 * The time limit is read once per run, so the limit enforced and the one named in the error agree.
 * The server policy flag is shared by all runs and read as each run's options are built.
 */
#include "backend/meters/python_child.hpp"

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>

#include "core/errors.hpp"
#include "core/interrupt.hpp"
#include "core/process.hpp"
#include "core/pytext.hpp"

namespace quvenor::meters {

namespace {

// Atomic because runs may be prepared on several threads, as when CompiledPredictor calls
// run_python from its own.
std::atomic<bool> server_policy{false};

constexpr const char* TIMEOUT_VARIABLE = "ZMKPYTHONTIMEOUT";
constexpr double DEFAULT_TIMEOUT_SECONDS = 86400;

// Every limit holds for each process of the child on its own, and the number of processes is
// not limited, so the RF predictor's pool of one worker per processor starts as it does
// elsewhere; the address space leaves room for numpy's thread buffers in each of them.
constexpr unsigned long long ADDRESS_SPACE_BYTES = 8ULL << 30;
constexpr unsigned long long FILE_SIZE_BYTES = 1ULL << 30;

// A variable that is set but empty counts as set, so the fallback is not used for it.
std::string environment_or(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : fallback;
}

double timeout_seconds() {
    const char* text = std::getenv(TIMEOUT_VARIABLE);
    if (text == nullptr) return DEFAULT_TIMEOUT_SECONDS;
    double seconds = 0;
    // Written as !(seconds > 0) so that NaN, which compares false with everything, is rejected
    // along with zero and negatives; infinity needs the separate test.
    if (!core::py::try_parse_float(text, seconds) || !(seconds > 0) || !std::isfinite(seconds))
        throw core::ValueError(std::string(TIMEOUT_VARIABLE) + " must be a positive number of seconds, not " +
                               core::py::repr_str(text));
    return seconds;
}

}  // namespace

void set_server_policy(bool on) { server_policy = on; }

bool server_policy_enabled() { return server_policy; }

std::chrono::milliseconds python_time_limit() {
    // Rounded up so that a tiny positive limit does not become zero: 0.0004 seconds is 0.4 ms and
    // gives 1 ms.
    return std::chrono::milliseconds(static_cast<long long>(std::ceil(timeout_seconds() * 1000)));
}

std::string absolute_path(const std::string& path) {
    return std::filesystem::absolute(path).lexically_normal().string();
}

std::string folder_of(const std::string& path) {
    const std::string folder = std::filesystem::path(path).parent_path().string();
    return folder.empty() ? "." : folder;
}

namespace {

core::process::Options python_options(const std::string& cwd, std::chrono::milliseconds limit) {
    core::process::Options options;
    options.cwd = cwd;
    options.capture_stdout = true;
    options.capture_stderr = true;
    options.timeout = limit;
    options.interruptible = true;
    options.own_process_group = true;
    if (server_policy_enabled()) {
        options.env = std::map<std::string, std::string>{{"PATH", environment_or("PATH", "/usr/bin:/bin")},
                                                         {"LANG", environment_or("LANG", "C.UTF-8")},
                                                         {"HOME", absolute_path(cwd)}};
        // Whole seconds, rounded up so that this limit is never shorter than the timeout: 1500 ms
        // gives 2.
        const auto seconds = static_cast<unsigned long long>(std::ceil(limit.count() / 1000.0));
        options.limits = core::process::Limits{seconds, ADDRESS_SPACE_BYTES, FILE_SIZE_BYTES};
    }
    return options;
}

std::vector<std::string> python_argv(const std::vector<std::string>& args) {
    std::vector<std::string> argv{QUVENOR_PYTHON};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

core::process::Result reported(core::process::Result result, std::chrono::milliseconds limit,
                               core::commands::JobIO& io) {
    // Passed on before the timeout is examined, so what a child wrote before it was stopped is
    // still seen.
    io.err << result.err << std::flush;
    if (result.timed_out)
        throw core::TimeoutError(ETIMEDOUT, std::string(QUVENOR_PYTHON) + " did not end within the time limit of " +
                                                core::py::float_repr(limit.count() / 1000.0) + " seconds (" +
                                                TIMEOUT_VARIABLE + ")");
    return result;
}

}  // namespace

core::process::Result run_python(const std::vector<std::string>& args, const std::string& cwd, core::commands::JobIO& io) {
    const std::chrono::milliseconds limit = python_time_limit();
    return reported(core::process::run(python_argv(args), python_options(cwd, limit)), limit, io);
}

PythonRun::PythonRun(const std::vector<std::string>& args, const std::string& cwd) : limit_(python_time_limit()) {
    const core::interrupt::SigintBlocked blocked;  // Ctrl-C still ends the interruptible run
    // The vector and options are built here and captured by value, so the thread needs neither the
    // caller's strings nor this object, which may be moved while the child runs.
    result_ = std::async(std::launch::async, [argv = python_argv(args), options = python_options(cwd, limit_)] {
        return core::process::run(argv, options);
    });
}

// get() rethrows what the thread threw and empties the future, so finish() can be called only
// once.
core::process::Result PythonRun::finish(core::commands::JobIO& io) { return reported(result_.get(), limit_, io); }

}  // namespace quvenor::meters
