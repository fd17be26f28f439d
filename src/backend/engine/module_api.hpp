// What the engine module hands the programs when it is loaded: one table, returned by the module's
// only entry point. Both sides include this header and are built from the same tree, so C++ types
// cross the boundary as they are; `layout` guards against a module of another build.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/commands.hpp"

namespace quvenor::engine {

struct ModuleCommand {
    const char* name;
    core::commands::CommandFn run;
};

struct ModuleApi {
    std::uint32_t layout;
    const ModuleCommand* commands;
    std::size_t command_count;
    bool (*cuda_available)();
    std::vector<double> (*network_predictions)(const std::string& model_file, const std::vector<double>& rows,
                                               std::size_t width);
};

// Changes whenever ModuleApi changes.
inline constexpr std::uint32_t MODULE_API_LAYOUT = 1;

// The name of the module's entry point, `extern "C" const ModuleApi* quvenor_engine_module()`.
inline constexpr const char* MODULE_ENTRY = "quvenor_engine_module";

}  // namespace quvenor::engine
