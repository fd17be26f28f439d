// The account commands: LOGIN, LOGOUT and CHPASSWD in both modes, TERMINATE and WIPE on the
// cloud road. A command that matches the first input word runs and ends the run.
#pragma once

#include "frontend/driver/run_state.hpp"

namespace quvenor::frontend::driver {

// On a local run: TERMINATE or WIPE records the level-0 critical, prints the basic report and
// ends the run with status 0.
void refuse_cloud_commands(const DriverRun& run);

// Runs the account command the first input word names, if any, and ends the run with its status;
// `cloud` admits TERMINATE and WIPE, tested first. Failures of the facade are raised to the
// connection block around it.
void run_account_command(const DriverRun& run, bool cloud);

}  // namespace quvenor::frontend::driver
