#include "backend/commands/all_commands.hpp"

#include "backend/builders/builder_commands.hpp"
#include "backend/capacity/datameter_command.hpp"
#include "backend/engine/engine.hpp"
#include "backend/jobs/version.hpp"
#include "backend/meters/meter_commands.hpp"
#include "backend/model/commands/model_commands.hpp"
#include "backend/rigor/commands.hpp"
#include "backend/selection/commands.hpp"

namespace quvenor::backend {

void register_all_commands() {
    jobs::register_commands();
    model::register_commands();
    capacity::register_commands();
    builders::register_commands();
    rigor::register_commands();
    selection::register_commands();
    meters::register_commands();
    engine::register_commands();
}

}  // namespace quvenor::backend
