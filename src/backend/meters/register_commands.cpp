#include "backend/meters/meter_commands.hpp"

namespace quvenor::meters {

void register_commands() {
    core::commands::register_command("system_meter", run_system_meter);
    core::commands::register_command("bias_meter", run_bias_meter);
}

}  // namespace quvenor::meters
