// The priming command train_pytorch_sigmoid: retrains the network that the network builder grew
// and stores the trained network, its weight lists and its accuracies in the model state. It runs
// in the engine module (core/commands.def).
#pragma once

#include <string>
#include <vector>

#include "core/commands.hpp"

namespace quvenor::priming {

// MODELFILE TRAININGFILE VALFILE [options]: the network file is only read; the model state
// model.okt beside it must exist and receives the results. Failures end with ExitRequest{-1}.
int run_train_pytorch_sigmoid(const std::vector<std::string>& args, core::commands::JobIO& io);

}  // namespace quvenor::priming
