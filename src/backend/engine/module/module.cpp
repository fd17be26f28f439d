// The engine module's only entry point: the table that the programs find with dlsym after they
// have opened the module (backend/engine/engine.cpp).
#include <torch/cuda.h>

#include <iterator>
#include <string>
#include <vector>

#include "backend/engine/module_api.hpp"
#include "backend/meters/network/network_predictions.hpp"
#include "core/commands.hpp"

// Empty on purpose: the plain rows of the command table expand to nothing here, and only the
// engine rows turn into function declarations, so the array below can take their addresses without
// including any command's header.
#define QUVENOR_COMMAND(constant, name, ns, fn)
#define QUVENOR_ENGINE_COMMAND(constant, name, ns, fn)                                 \
    namespace quvenor::ns {                                                            \
    int fn(const std::vector<std::string>& args, core::commands::JobIO& io);           \
    }
#include "core/commands.def"
#undef QUVENOR_ENGINE_COMMAND

namespace quvenor::engine {
namespace {

// A second pass over the same rows, so one new engine row in core/commands.def both declares its
// function and lists it here.
constexpr ModuleCommand kCommands[] = {
#define QUVENOR_ENGINE_COMMAND(constant, name, ns, fn) {name, &::quvenor::ns::fn},
#include "core/commands.def"
#undef QUVENOR_ENGINE_COMMAND
#undef QUVENOR_COMMAND
};

bool torch_has_cuda() { return torch::cuda::is_available(); }

// Holds only pointers into this module, so it is usable just as long as the module stays loaded.
constexpr ModuleApi kApi{
    .layout = MODULE_API_LAYOUT,
    .commands = kCommands,
    .command_count = std::size(kCommands),
    .cuda_available = torch_has_cuda,
    .network_predictions = meters::network_predictions,
};

}  // namespace
}  // namespace quvenor::engine

// C linkage keeps the symbol unmangled; its spelling has to match MODULE_ENTRY.
extern "C" const quvenor::engine::ModuleApi* quvenor_engine_module() { return &quvenor::engine::kApi; }
