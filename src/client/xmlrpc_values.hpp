// XML-RPC texts of the facade's calls: a call's XML from a method name and Values, and the Value
// of a response. Shared by the endpoints of both modes.
#pragma once

#include <string>
#include <vector>

#include "core/errors.hpp"
#include "core/value.hpp"

namespace quvenor::client {

// A fault answer of the backend: its code and its text.
class Fault : public core::Error {
public:
    Fault(int code, const std::string& text) : core::Error("Fault", text), code_(code) {}
    int code() const noexcept { return code_; }

private:
    int code_;
};

// Parameters are Int (<i4>; a TypeError beyond 32 bits), Bool, Float, Str and List; None and the
// other kinds are a TypeError.
std::string call_xml(const std::string& method, const std::vector<core::Value>& params);

// The answer of a response of up to 1 GiB; a fault answer is raised as a Fault.
core::Value response_value(const std::string& xml);

}  // namespace quvenor::client
