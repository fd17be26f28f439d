// The time estimate commands: how long a network build, a priming run and the extra runs of a
// rigorous build will take on this machine, from short timed probes of the code those steps run.
// They run in the engine module (backend/engine/commands.def).
#pragma once

#include <string>
#include <vector>

#include "core/commands.hpp"

namespace quvenor::estimators {

// predict_build_time TRAININGFILE VALFILE [--verbose] [-num_seeds N] [-json]
// Prints the duration text of the estimate, or with -json {"estimate_build_secs": T}. Reads the
// two tables only; the preprocessing's scratch state lives in a private temporary folder.
int run_predict_build_time(const std::vector<std::string>& args, core::commands::JobIO& io);

}  // namespace quvenor::estimators
