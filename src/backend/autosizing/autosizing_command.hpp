// The compute command `autosizing_thermal_NN`: builds an NN model from the training and
// validation files of a split. It runs in the engine module (core/commands.def).
#pragma once

#include <string>
#include <vector>

#include "backend/model/command_frame.hpp"
#include "core/commands.hpp"

namespace quvenor::autosizing {

// autosizing_thermal_NN MODELFILE TRAININGFILE VALFILE [--json] [--stop_cond] [--verbose]
//                       [-num_seeds N] [-optimize_for_class C] [-balance]
// Prepares both tables (rewritten in place, untouched copies kept as <name>_unchanged.csv),
// grows the network up to the capacity measured on the prepared training table, writes it to
// MODELFILE and records the preparation in the model.okt beside MODELFILE.
// A duration in seconds as the build reports it, the one text of every compute command.
using model::duration_text;

int run_autosizing_thermal_NN(const std::vector<std::string>& args, core::commands::JobIO& io);

}  // namespace quvenor::autosizing
