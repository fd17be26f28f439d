// The report engine's module values: its logger, the output folder of the template compile
// step, the template folder and the (always empty) parameter descriptions.
#pragma once

#include <string>

#include "core/log.hpp"
#include "core/value.hpp"

namespace quvenor::reporting {

// The logger "reporting.reporting": the engine's and the filters' warnings and debug lines.
core::log::Logger& logger();

// Where compile_templates writes its files.
inline constexpr const char* compiled_templates_path = ".";

// Writes the debug line "reporting template_dir=<dir>" the first time it is called; the engine
// calls it when it sets itself up.
void announce_template_dir();

// Parameter name to description; nothing adds to it.
const core::Dict& parameterDescriptions();

}  // namespace quvenor::reporting
