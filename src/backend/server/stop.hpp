// The standalone server's stop functions. Each prints its lines, sets the backend's stop flag and,
// when a job is held, marks it and ends the process through `end_process`; otherwise the server
// stops listening and the program closes down normally.
#pragma once

#include <functional>
#include <ostream>

#include "backend/jobs/backend.hpp"

namespace quvenor::server {

struct StopHooks {
    std::ostream& out;
    // Ends the process at once with status 0 (installed by the program's main).
    void (*end_process)();
    // Makes the server stop waiting for requests.
    std::function<void()> stop_listening;
};

// "Shutting down RPC server"; a held job is marked terminated before the process ends.
void terminate(jobs::Backend& backend, const StopHooks& hooks);
// "Killing RPC server"; a held job is marked killed and forgotten before the process ends.
void kill(jobs::Backend& backend, const StopHooks& hooks);
// "RPCServer got signal: <signum>", then terminate for SIGTERM.
void signalhandler(int signum, jobs::Backend& backend, const StopHooks& hooks);

}  // namespace quvenor::server
