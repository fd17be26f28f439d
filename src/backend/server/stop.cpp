/*
 * Stopping runs in a fixed order: the message goes out, the backend is stopped and asked for the
 * job it holds, and only then is that job marked and the process ended, or, with no job held, the
 * listening ended through the hooks.
 */
#include "backend/server/stop.hpp"

#include <csignal>

namespace quvenor::server {

void terminate(jobs::Backend& backend, const StopHooks& hooks) {
    hooks.out << "Shutting down RPC server" << std::endl;
    const std::optional<jobs::Process> held = backend.stop(/*forget=*/false);
    if (!held) {
        hooks.stop_listening();
        return;
    }
    jobs::Process job = *held;
    job.terminate();
    hooks.end_process();
}

void kill(jobs::Backend& backend, const StopHooks& hooks) {
    hooks.out << "Killing RPC server" << std::endl;
    const std::optional<jobs::Process> held = backend.stop(/*forget=*/true);
    if (!held) {
        hooks.stop_listening();
        return;
    }
    jobs::Process job = *held;
    job.kill();
    hooks.end_process();
}

void signalhandler(int signum, jobs::Backend& backend, const StopHooks& hooks) {
    hooks.out << "RPCServer got signal: " << signum << std::endl;
    // Other signals are only printed; the backend and the listener stay as they are.
    if (signum == SIGTERM) terminate(backend, hooks);
}

}  // namespace quvenor::server
