// The machine's answers for a real run of quvenor.
#include <string>
#include <vector>

#include "client/probes.hpp"
#include "core/process.hpp"
#include "frontend/driver/run_state.hpp"
#include "frontend/probes.hpp"

#if QUVENOR_LOCAL_BACKEND
#include "client/local/libraries.hpp"
#endif

namespace quvenor::frontend::driver {

namespace {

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
#if QUVENOR_LOCAL_BACKEND
    platform.checkLibraries = client::probes::checkLibraries;
#else
    // Without the local backend a local run stops before the libraries are asked for.
    platform.checkLibraries = [](bool) { return std::vector<std::string>{}; };
#endif
    platform.hasPIP = [] { return client::probes::hasPIP(); };
    platform.hasNumpy = probes::hasNumpy;
    platform.canExe = probes::canExe;
    platform.run_packager = run_pyinstaller;
    return platform;
}

}  // namespace quvenor::frontend::driver
