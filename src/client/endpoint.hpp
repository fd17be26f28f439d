// The endpoint of the meter facade: an object that offers the backend's remote methods by name,
// the in-process backend in local mode or an XML-RPC proxy of the user's backend in cloud mode.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "core/value.hpp"

namespace quvenor::client {

class Endpoint {
public:
    virtual ~Endpoint() = default;
    // Calls `method` with positional arguments and returns its answer.
    virtual core::Value call(const std::string& method, const std::vector<core::Value>& params) = 0;
    // Waits at most `limit` for the end of the backend's running job and says whether it could:
    // an endpoint that cannot see the backend's jobs (a remote backend) answers false at once and
    // the caller pauses instead. Ctrl-C ends a wait with core::Interrupted.
    virtual bool wait_while_busy(std::chrono::milliseconds /*limit*/) { return false; }
    // Asks the backend's running job to stop and gives it at most `limit` to end, whatever Ctrl-C
    // did: a job that an interrupt left running may still write files, and the clean-up after it
    // must find them all.
    // A remote backend's jobs are its own business: nothing to wait for here.
    virtual void let_job_end(std::chrono::milliseconds /*limit*/) {}
};

}  // namespace quvenor::client
