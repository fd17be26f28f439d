// The machine's answers for a real run of quvenor.
#include <string>
#include <vector>

#include "client/probes.hpp"
#include "core/process.hpp"
#include "frontend/driver/run_state.hpp"
#include "frontend/probes.hpp"

namespace quvenor::frontend::driver {

namespace {

// The compute libraries a local run needs that are missing. The network library and the
// machine-learning toolkit are compiled into this program; numpy is the interpreter's, for the
// generated predictors.
std::vector<std::string> missing_libraries() {
    if (client::probes::python_runs("import numpy")) return {};
    return {"numpy"};
}

// `python3 -m PyInstaller <arguments>` in `workdir`, its output on ours; a signal gives its
// number negated, as Python reports a child's end.
int run_pyinstaller(const std::vector<std::string>& arguments, const std::string& workdir) {
    std::vector<std::string> argv{client::probes::python_interpreter(), "-m", "PyInstaller"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    core::process::Options options;
    options.cwd = workdir;
    options.capture_stdout = false;
    options.capture_stderr = false;
    options.interruptible = true;
    const core::process::Result result = core::process::run(argv, options);
    return result.signaled ? -result.signal : result.exit_status;
}

}  // namespace

Platform Platform::real() {
    Platform platform;
    platform.canLocal = probes::canLocal;
    platform.canRemote = probes::canRemote;
    platform.checkLibraries = missing_libraries;
    platform.hasPIP = [] { return client::probes::hasPIP(); };
    platform.hasNumpy = probes::hasNumpy;
    platform.canExe = probes::canExe;
    platform.run_packager = run_pyinstaller;
    return platform;
}

}  // namespace quvenor::frontend::driver
