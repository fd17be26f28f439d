/*
 * Makes run_predict_build_time reachable by the command word predict_build_time once
 * register_commands has run.
 */
#include "backend/estimators/commands.hpp"

namespace quvenor::estimators {

void register_commands() { core::commands::register_command("predict_build_time", run_predict_build_time); }

}  // namespace quvenor::estimators
