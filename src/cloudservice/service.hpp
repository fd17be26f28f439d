// The stand-in cloud service: an HTTPS REST service on the loopback interface that keeps the
// accounts, takes usage reports, starts one backend server per user and serves each user's
// remote working folder. Requests run concurrently on a pool of threads.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "cloudservice/backends.hpp"
#include "cloudservice/force_hooks.hpp"
#include "cloudservice/state_folder.hpp"

namespace quvenor::cloudservice {

class Service {
public:
    // Makes the TLS key pairs and the users file when they are missing, migrates an earlier users
    // file and opens the request log. `backend_program` is started once per user, kept by a run
    // and waited for by the others as `times` says, in a sandbox bounded by `limits`, which also
    // bound each user's folder for uploads; `hooks` force replies in tests. Failures are
    // core::Errors.
    Service(const StateFolder& state, std::string backend_program, const BackendTimes& times,
            const SandboxLimits& limits, ForceHooks& hooks);
    ~Service();
    Service(const Service&) = delete;
    Service& operator=(const Service&) = delete;

    // Listens on 127.0.0.1 at `port` (0: a free port) and returns the port. A RuntimeError when
    // the port cannot be had.
    int bind(int port);
    // Serves until stop(); then stops every backend.
    void serve();
    // Whether serve() is taking requests.
    bool running() const;
    // Why no backend can start on this machine, or none.
    const std::optional<std::string>& backend_problem() const;
    // Whether each backend's sandbox runs as a uid of its own (the service is root).
    bool backends_have_own_uids() const;
    // Whether the backends' sandboxes bound their System V shared memory and message queues.
    bool backends_have_ipc_limits() const;
    // Why the users' folders and the reserve are kept by counting rather than by a file system of
    // each user's own (user_spaces.hpp); none when the kernel keeps them.
    const std::optional<std::string>& folders_counted() const;
    // Ends serve(). Safe to call from any thread.
    void stop();

private:
    struct Parts;
    std::unique_ptr<Parts> parts_;
};

}  // namespace quvenor::cloudservice
