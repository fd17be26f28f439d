#include "backend/model/commands/model_commands.hpp"

namespace quvenor::model {

void register_commands() {
    core::commands::register_command("get_model_info", run_get_model_info);
    core::commands::register_command("export", run_export);
    core::commands::register_command("printmodel_pt", run_printmodel_pt);
    core::commands::register_command("toPythonPredictor", run_toPythonPredictor);
}

}  // namespace quvenor::model
