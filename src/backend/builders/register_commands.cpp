#include "backend/builders/builder_commands.hpp"

namespace quvenor::builders {

void register_commands() {
    core::commands::register_command("buildMEClassifier", run_buildMEClassifier);
    core::commands::register_command("measured_xgboost", run_measured_xgboost);
}

}  // namespace quvenor::builders
