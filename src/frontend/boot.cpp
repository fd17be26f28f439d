#include "frontend/boot.hpp"

#include <chrono>
#include <string>

#include "backend/engine/engine.hpp"
#include "core/claims.hpp"
#include "core/errors.hpp"
#include "core/process.hpp"
#include "core/pytext.hpp"
#include "frontend/probes.hpp"
#include "frontend/zmk_state.hpp"
#include "runreport/messages.hpp"

namespace quvenor::frontend::boot {

namespace {

const std::string PROBE_CODE = "import sys;print(sys.path)";

std::vector<std::string> probe_command() { return {QUVENOR_PYTHON, "-c", PROBE_CODE}; }

core::process::Options probe_options() {
    core::process::Options options;
    options.capture_stderr = false;
    options.timeout = std::chrono::seconds(60);
    return options;
}

}  // namespace

void probe_environment() {
    auto& logger = zmk_state::logger();
    try {
        logger.debug(std::string("Checking environment by running ") + QUVENOR_PYTHON + " -c \"" + PROBE_CODE + "\"");
        const auto result = core::process::run_prefetched(probe_command(), probe_options());
        const core::Value path = core::py::literal_eval(core::py::strip(result.out));
        if (!path.is_list()) throw core::ValueError("the module search path is not a list");
        for (const core::Value& item : path.as_list())
            if (!item.is_str()) throw core::ValueError("the module search path holds a non-text item");
        logger.debug("PYTHONPATH=" + core::py::repr(path));
    } catch (const core::FileNotFoundError& failure) {
        runreport::warning(PYTHON_WARNING);
        logger.debug(failure.what());
    } catch (const std::exception& failure) {
        // The interpreter is there (a limit such as too few open files stopped the question): the
        // run meets the cause where it needs the interpreter, so only the debug log hears of it.
        logger.debug(failure.what());
    }
}

const reporting::ModelKind* check_boosted_trees() {
    if (engine::xgboost_loads()) return reporting::DEFAULT_MODEL_KIND;
    runreport::warning(XGBOOST_WARNING);
    return reporting::DEFAULT_MODEL_KIND_WITHOUT_XGBOOST;
}

StartUp start_up() {
    StartUp start{.files = RunFiles::now()};
    // What runs killed on the way left goes; this run's files in the current folder are claimed
    // before they exist.
    core::claims::start();
    core::claims::claim(start.files.cleanfile);
    core::claims::claim(start.files.stubfile);
    // The questions to other programs run side by side; each answer is waited for in its place.
    core::process::prefetch(probe_command(), probe_options());
    probes::start_all();
    probe_environment();
    start.DEFAULTMODEL = check_boosted_trees();
    return start;
}

}  // namespace quvenor::frontend::boot
