// The model commands that need no network library: get_model_info and toPythonPredictor (export
// and printmodel_pt read networks and live in backend/network).
#pragma once

#include <string>
#include <vector>

#include "core/commands.hpp"

namespace quvenor::model {

// Prints the model information of a state file as a Python literal, or {"critical_error": kind}.
int run_get_model_info(const std::vector<std::string>& args, core::commands::JobIO& io);
// Loads a state file and asks it for a conversion it does not offer.
int run_toPythonPredictor(const std::vector<std::string>& args, core::commands::JobIO& io);

}  // namespace quvenor::model
