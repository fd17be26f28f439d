// The endpoint of local mode: this process's backend, called by method name in the caller's thread
// through the same method table the standalone server serves, so both modes take the same
// parameter lists. `init` (local set-up on the private folder) is a method of it too.
#pragma once

#include "backend/jobs/backend.hpp"
#include "backend/server/rpc_service.hpp"
#include "client/endpoint.hpp"

namespace quvenor::client {

class InProcessEndpoint : public Endpoint {
public:
    // `lookup` finds the commands of the backend's jobs (tests stand in for some).
    explicit InProcessEndpoint(jobs::CommandLookup lookup = jobs::command_table());
    // A failure of the backend arrives with its own kind and text; an unknown method is an error
    // of kind "Exception".
    core::Value call(const std::string& method, const std::vector<core::Value>& params) override;
    // The wait ends as soon as the backend's job has ended.
    bool wait_while_busy(std::chrono::milliseconds limit) override;
    void let_job_end(std::chrono::milliseconds limit) override;

private:
    jobs::Backend backend_;
    server::RpcService service_;
};

// Makes Meter's local mode use an InProcessEndpoint.
void install_local_backend();

}  // namespace quvenor::client
