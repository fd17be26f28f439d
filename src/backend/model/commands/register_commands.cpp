/*
 * Hands the core registry two command names, each paired with the function that carries out that
 * command.
 */
#include "backend/model/commands/model_commands.hpp"

#include "core/command_names.hpp"

namespace quvenor::model {

void register_commands() {
    core::commands::register_command(core::commands::names::GET_MODEL_INFO, run_get_model_info);
    core::commands::register_command(core::commands::names::TO_PYTHON_PREDICTOR, run_toPythonPredictor);
}

}  // namespace quvenor::model
