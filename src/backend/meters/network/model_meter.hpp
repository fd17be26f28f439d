// The model meter's measurement of a loaded network: its capacity records and its result on
// the job's output, in text or JSON form.
#pragma once

#include <torch/torch.h>

#include "core/commands.hpp"

namespace quvenor::meters {

// Writes the capacity, layer, parameter-shape, parameter and count records at INFO (each built
// also when the level drops it), then the result on io.out: two text lines, or with `as_json`
// the line {"model_capacity":49.0, "architecture_efficiency":1.0}. Without trainable parameters
// the division fails (ZeroDivisionError) after the text form's first line, before any JSON.
// A top-level layer other than ReLU without widths is an AttributeError.
void report_network(const torch::nn::Sequential& network, bool as_json, core::commands::JobIO& io);

// The command model_meter_pt: prints a saved network's capacity and capacity per trainable
// parameter.
int run_model_meter_pt(const std::vector<std::string>& args, core::commands::JobIO& io);

}  // namespace quvenor::meters
