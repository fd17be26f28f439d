// The model commands that read network files: export and printmodel_pt. They run in the engine
// module (core/commands.def).
#pragma once

#include <string>
#include <vector>

#include "core/commands.hpp"

namespace quvenor::network {

// Writes the ONNX graph of a network file.
int run_export(const std::vector<std::string>& args, core::commands::JobIO& io);
// Prints the text form of a network file.
int run_printmodel_pt(const std::vector<std::string>& args, core::commands::JobIO& io);

}  // namespace quvenor::network
