// The endpoint of the meter facade: an object that offers the backend's remote methods by name,
// the in-process backend in local mode or an XML-RPC proxy of the user's backend in cloud mode.
#pragma once

#include <string>
#include <vector>

#include "core/value.hpp"

namespace quvenor::client {

class Endpoint {
public:
    virtual ~Endpoint() = default;
    // Calls `method` with positional arguments and returns its answer.
    virtual core::Value call(const std::string& method, const std::vector<core::Value>& params) = 0;
};

}  // namespace quvenor::client
