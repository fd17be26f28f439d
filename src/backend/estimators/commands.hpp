// The time estimate commands: how long a network build, a priming run and the extra runs of a
// rigorous build will take on this machine, from short timed probes of the code those steps run.
// They run in the engine module (core/commands.def).
#pragma once

#include <string>
#include <vector>

#include "core/commands.hpp"

namespace quvenor::estimators {

// predict_build_time TRAININGFILE VALFILE [--verbose] [-num_seeds N] [-json]
// Prints the duration text of the estimate, or with -json {"estimate_build_secs": T}. Reads the
// two tables only; the preprocessing's scratch state lives in a private temporary folder.
int run_predict_build_time(const std::vector<std::string>& args, core::commands::JobIO& io);

// predict_sgd_time MODELFILE TRAININGFILE VALFILE [-b N] [-b_per_e N] [-num_seeds N] [-json]
// Times a 4-epoch probe of the saved network (a substitute sized by the table's capacity when
// MODELFILE does not exist) and prints the priming estimate, or {"estimate_priming_sec": T}.
int run_predict_sgd_time(const std::vector<std::string>& args, core::commands::JobIO& io);

// predict_rigor_time TRAININGFILE VALFILE [-num_seeds N] [-b N] [-b_per_e N] [--verbose] [-json]
// Reads model.okt beside TRAININGFILE (left unchanged): a network that reached its accuracy
// target gives "0d 0h 0m 0s" at once (also with -json); otherwise the build probes and a 4-epoch
// probe give the extra runs' estimate, or {"estimate_rigor_secs": T}.
int run_predict_rigor_time(const std::vector<std::string>& args, core::commands::JobIO& io);

}  // namespace quvenor::estimators
