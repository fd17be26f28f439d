// The backend's remote methods: one XML-RPC request in, one XML-RPC response out.
//
// Only the 21 operations of the backend are methods (no introspection, no multicall); a call of
// any other name gets fault 1 `<class 'Exception'>:method "X" is not supported`. Arguments come by
// position; trailing parameters with defaults may be left out. Missing or extra arguments, a wrong
// type and nil are faults, and so is every error of an operation: fault 1 `<class 'Kind'>:message`.
// A request of more XML elements than the build setting QUVENOR_RPC_MAX_ELEMENTS (100,000) is
// refused with a ValueError fault before the library reads it; the requests served at the same
// time hold at most twice that many elements together, and a request waits until its own fit.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "backend/jobs/backend.hpp"

namespace quvenor::server {

class RpcService {
public:
    explicit RpcService(jobs::Backend& backend);
    ~RpcService();
    RpcService(const RpcService&) = delete;
    RpcService& operator=(const RpcService&) = delete;

    // The response to the request `call_xml`. Never fails: whatever goes wrong is a fault.
    std::string handle(const std::string& call_xml) const;

    // The arguments, after the session token, that the call `call_xml` of the operation `op` hands
    // to Backend::perform, read and checked as a served call's are; a call of another method is a
    // ValueError.
    static std::vector<jobs::Argument> operation_arguments(const jobs::Operation& op, const std::string& call_xml);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace quvenor::server
