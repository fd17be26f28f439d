// The driver module's start-up: state, environment probe and boosted-tree check, run once before
// the run function, after the debug log is configured.
#pragma once

namespace quvenor::frontend::boot {

inline constexpr const char* PYTHON_WARNING = "Warning: We recommend to have Python3 installed and in your path.";
inline constexpr const char* XGBOOST_WARNING =
    "Warning: Cannot load xgboost. Random Forest not available, defaulting to NN.";

// Asks the interpreter for its module search path and records it in the debug log; any failure
// becomes PYTHON_WARNING, the failure itself logged.
void probe_environment();

// Creates and frees a booster; on failure DEFAULTMODEL becomes the kind built without it, with XGBOOST_WARNING.
void check_boosted_trees();

// The whole start-up in order: time stamp and file names, environment probe, boosted-tree check.
// The environment probe and the run's other questions to other programs (probes::start_all)
// start together first, so that the run waits for the slowest of them, not for their sum.
void start_up();

}  // namespace quvenor::frontend::boot
