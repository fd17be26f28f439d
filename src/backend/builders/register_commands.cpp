/*
 * Binds two command names to the functions that run them, so that each build can be started by
 * name.
 */
#include "backend/builders/builder_commands.hpp"

#include "core/command_names.hpp"

namespace quvenor::builders {

void register_commands() {
    core::commands::register_command(core::commands::names::BUILD_ME_CLASSIFIER, run_buildMEClassifier);
    core::commands::register_command(core::commands::names::MEASURED_XGBOOST, run_measured_xgboost);
}

}  // namespace quvenor::builders
