// The driver module's start-up: state, environment probe and boosted-tree check, run once before
// the run function, after the debug log is configured.
#pragma once

#include "frontend/run_files.hpp"
#include "reporting/model_kinds.hpp"

namespace quvenor::frontend::boot {

inline constexpr const char* PYTHON_WARNING = "Warning: We recommend to have Python3 installed and in your path.";
inline constexpr const char* XGBOOST_WARNING =
    "Warning: Cannot load xgboost. Random Forest not available, defaulting to NN.";

// Asks the interpreter for its module search path and records it in the debug log. An
// interpreter that is not found becomes PYTHON_WARNING; every failure is logged.
void probe_environment();

// Creates and frees a booster and answers the kind a run builds unless -f says: the default kind,
// or on failure the kind built without the booster, with XGBOOST_WARNING.
const reporting::ModelKind* check_boosted_trees();

// What the start-up fixes for the run.
struct StartUp {
    RunFiles files;
    const reporting::ModelKind* DEFAULTMODEL = reporting::DEFAULT_MODEL_KIND;
};

// The whole start-up in order: time stamp and file names, environment probe, boosted-tree check.
// The environment probe and the run's other questions to other programs (probes::start_all)
// start together first, so that the run waits for the slowest of them, not for their sum.
StartUp start_up();

}  // namespace quvenor::frontend::boot
