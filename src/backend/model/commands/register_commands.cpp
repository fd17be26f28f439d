#include "backend/model/commands/model_commands.hpp"

namespace quvenor::model {

void register_commands() {
    core::commands::register_command("get_model_info", run_get_model_info);
    core::commands::register_command("toPythonPredictor", run_toPythonPredictor);
}

}  // namespace quvenor::model
