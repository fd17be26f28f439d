/*
 * Expands the list in core/commands.def twice with different macro bodies, first declaring the
 * command functions, then registering each command under its name.
 */
#include "backend/commands/all_commands.hpp"

#include <string>
#include <vector>

#include "backend/engine/engine.hpp"
#include "core/commands.hpp"

#define QUVENOR_COMMAND(constant, name, ns, fn)                                   \
    namespace quvenor::ns {                                                       \
    int fn(const std::vector<std::string>& args, core::commands::JobIO& io);      \
    }
// Empty because engine commands are registered through a template instance, which needs no
// declaration here.
#define QUVENOR_ENGINE_COMMAND(constant, name, ns, fn)
#include "core/commands.def"
#undef QUVENOR_ENGINE_COMMAND
#undef QUVENOR_COMMAND

namespace quvenor::backend {

void register_all_commands() {
#define QUVENOR_COMMAND(constant, name, ns, fn) \
    core::commands::register_command(name, &::quvenor::ns::fn);
// The name is also a template argument, so it must be a constant expression.
#define QUVENOR_ENGINE_COMMAND(constant, name, ns, fn) \
    core::commands::register_command(name, &engine::module_entry<name>);
#include "core/commands.def"
#undef QUVENOR_ENGINE_COMMAND
#undef QUVENOR_COMMAND
}

}  // namespace quvenor::backend
