// The model commands: get_model_info, export, printmodel_pt and toPythonPredictor.
#pragma once

#include <string>
#include <vector>

#include "core/commands.hpp"

namespace quvenor::model {

// Adds the four commands to the command table.
void register_commands();

// Prints the model information of a state file as a Python literal, or {"critical_error": kind}.
int run_get_model_info(const std::vector<std::string>& args, core::commands::JobIO& io);
// Writes the ONNX graph of a network file.
int run_export(const std::vector<std::string>& args, core::commands::JobIO& io);
// Prints the text form of a network file.
int run_printmodel_pt(const std::vector<std::string>& args, core::commands::JobIO& io);
// Loads a state file and asks it for a conversion it does not offer.
int run_toPythonPredictor(const std::vector<std::string>& args, core::commands::JobIO& io);

}  // namespace quvenor::model
