// The rigorous build's compute command.
#pragma once

#include <string>
#include <vector>

#include "core/commands.hpp"

namespace quvenor::rigor {

// train_rigor MODELFILE CLEANFILE [-num_seeds N] [-backend_dir D] [-forcesplit P]
// [-optimize_for_class C] [-balance]: N - 1 further splits and rebuilds of the model kind in
// MODELFILE's state, each on the cleaned table shuffled once more, keeping the candidate with the
// best split-weighted accuracy in the user folder (the folder of CLEANFILE).
int run_train_rigor(const std::vector<std::string>& args, core::commands::JobIO& io);

}  // namespace quvenor::rigor
