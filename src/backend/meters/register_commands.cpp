/*
 * Ties the system meter and bias meter command names to the functions that run them.
 */
#include "backend/meters/meter_commands.hpp"

#include "core/command_names.hpp"

namespace quvenor::meters {

void register_commands() {
    core::commands::register_command(core::commands::names::SYSTEM_METER, run_system_meter);
    core::commands::register_command(core::commands::names::BIAS_METER, run_bias_meter);
}

}  // namespace quvenor::meters
