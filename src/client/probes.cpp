#include "client/probes.hpp"

#include <map>
#include <mutex>

#include "core/errors.hpp"
#include "core/process.hpp"

namespace quvenor::client::probes {
namespace {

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

}  // namespace

const char* python_interpreter() { return QUVENOR_PYTHON; }

bool python_runs(const std::string& code, std::chrono::milliseconds time_limit) {
    return python_succeeds({"-c", code}, time_limit);
}

void start_python(const std::string& code) {
    core::process::prefetch(python_command({"-c", code}), python_options(PYTHON_TIME_LIMIT));
}

void start_numpy() { start_python(NUMPY_CODE); }

bool numpy_loads() {
    static std::mutex mutex;
    static std::map<std::string, bool> answers;  // by the interpreter's path on PATH
    const std::string interpreter = core::process::which(python_interpreter()).value_or("");
    {
        const std::lock_guard lock(mutex);
        if (const auto known = answers.find(interpreter); known != answers.end()) return known->second;
    }
    const bool answer = python_runs(NUMPY_CODE);
    const std::lock_guard lock(mutex);
    return answers.emplace(interpreter, answer).first->second;
}

bool hasPIP() { return python_succeeds({"-m", "pip", "--version"}, std::chrono::seconds(60)); }

}  // namespace quvenor::client::probes
