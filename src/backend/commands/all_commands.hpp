// Every compute command of the backend, registered by name in the command table. The programs
// that run compute commands (ostrelle, ostrelle-server, quvenor in local mode) call this once; the
// commands of the engine module load it when they first run.
#pragma once

namespace quvenor::backend {

void register_all_commands();

}  // namespace quvenor::backend
