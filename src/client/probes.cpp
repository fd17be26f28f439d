/*
 * Runs the configured Python interpreter as a child process and turns the way it ends into an
 * answer. The questions build their command and options through python_command and python_options,
 * so a child started ahead by start_python matches the later question that collects its result.
 * python_runs and hasPIP turn an OSError into false, while python_imports separates a missing
 * library from a question that got no answer. numpy_loads remembers its answer in a map guarded by
 * a mutex.
 */
#include "client/probes.hpp"

#include <cerrno>
#include <map>
#include <mutex>

#include "core/errors.hpp"
#include "core/process.hpp"
#include "core/pytext.hpp"

namespace quvenor::client::probes {
namespace {

// Shared by start_numpy and numpy_loads: both must ask with the same text, or the answer started
// ahead would not belong to the later question.
constexpr const char* NUMPY_CODE = "import numpy";

std::vector<std::string> python_command(const std::vector<std::string>& args) {
    std::vector<std::string> argv{python_interpreter()};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

core::process::Options python_options(std::chrono::milliseconds time_limit) {
    core::process::Options options;
    options.timeout = time_limit;
    options.interruptible = true;
    return options;
}

bool python_succeeds(const std::vector<std::string>& args, std::chrono::milliseconds time_limit) {
    try {
        return core::process::run_prefetched(python_command(args), python_options(time_limit)).ok();
    } catch (const core::OSError&) {
        return false;  // no interpreter to start
    }
}

// The last line a child wrote to its error stream ("" when none).
std::string last_line(const std::string& text) {
    // Skips the line ends at the back first, so that a final newline does not yield an empty last
    // line. For "a\nb\n", end is 2 and start is 1, which cuts out "b".
    std::size_t end = text.find_last_not_of("\r\n");
    if (end == std::string::npos) return "";
    const std::size_t start = text.rfind('\n', end);
    return text.substr(start == std::string::npos ? 0 : start + 1, end + 1 - (start == std::string::npos ? 0 : start + 1));
}

}  // namespace

const char* python_interpreter() { return QUVENOR_PYTHON; }

bool python_runs(const std::string& code, std::chrono::milliseconds time_limit) {
    return python_succeeds({"-c", code}, time_limit);
}

void start_python(const std::string& code) {
    core::process::prefetch(python_command({"-c", code}), python_options(PYTHON_TIME_LIMIT));
}

void start_numpy() { start_python(NUMPY_CODE); }

bool python_imports(const std::string& code) {
    const std::vector<std::string> argv = python_command({"-c", code});
    const std::string asked = std::string(python_interpreter()) + " -c " + core::py::repr_str(code);
    core::process::Result result;
    // A missing interpreter is caught ahead of the wider OSError because it is a plain no. Another
    // failure to start is raised again with its kind and error number kept and the question added
    // to its text.
    try {
        result = core::process::run_prefetched(argv, python_options(PYTHON_TIME_LIMIT));
    } catch (const core::FileNotFoundError&) {
        return false;  // no interpreter to start
    } catch (const core::OSError& e) {
        throw core::OSError(e.kind(), e.error_number(), std::string(e.what()) + " (the library check " + asked + " could not start)");
    }
    if (result.ok()) return true;
    // Tested before the signal, so a child that ran out of time and was also ended by a signal is
    // reported as a time-out.
    if (result.timed_out) throw core::TimeoutError(ETIMEDOUT, "the library check " + asked + " did not end in time");
    if (result.signaled) {
        throw core::RuntimeError("the library check " + asked + " was ended by signal " + std::to_string(result.signal));
    }
    // An interpreter that says nothing, or that cannot import the library, does not have it.
    const std::string said = last_line(result.err);
    // Python ends a traceback with the exception's type and message, so the start of the last line
    // tells the cases apart: "ModuleNotFoundError: ..." gives false, while "SyntaxError: ..." goes
    // on to the throw.
    if (said.empty() || said.starts_with("ModuleNotFoundError") || said.starts_with("ImportError")) return false;
    throw core::RuntimeError("the library check " + asked + " failed: " + said);
}

bool numpy_loads() {
    static std::mutex mutex;
    static std::map<std::string, bool> answers;  // by the interpreter's path on PATH
    // Looked up on every call, so that a changed PATH leads to a new question instead of another
    // interpreter's answer.
    const std::string interpreter = core::process::which(python_interpreter()).value_or("");
    {
        const std::lock_guard lock(mutex);
        if (const auto known = answers.find(interpreter); known != answers.end()) return known->second;
    }
    // Asked without holding the lock, so other threads can still read known answers during the
    // wait. Two threads may both ask; emplace then keeps the answer stored first and both return
    // it. An exception leaves before emplace, so nothing is stored.
    const bool answer = python_imports(NUMPY_CODE);
    const std::lock_guard lock(mutex);
    return answers.emplace(interpreter, answer).first->second;
}

bool hasPIP() { return python_succeeds({"-m", "pip", "--version"}, std::chrono::seconds(60)); }

}  // namespace quvenor::client::probes
