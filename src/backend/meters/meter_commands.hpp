// The predictor meters' compute commands: system_meter and bias_meter (model_meter_pt reads networks
// and lives in meters/network).
#pragma once

#include <string>
#include <vector>

#include "core/commands.hpp"

namespace quvenor::meters {

// Runs the validation stub on the cleaned table and its split parts, prints the report as JSON
// or console text and stores it in the model state.
int run_system_meter(const std::vector<std::string>& args, core::commands::JobIO& io);
// Measures how much a model favours one class on 10000 random rows.
int run_bias_meter(const std::vector<std::string>& args, core::commands::JobIO& io);

}  // namespace quvenor::meters
