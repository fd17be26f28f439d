// The endpoint of cloud mode: XML-RPC calls posted to `<url>/RPC2` of the user's backend over
// HTTPS, with the certificate chain and host name always checked (platform store plus the cloud
// client's extra CA file), a connect time-out and no limit on the wait for the answer.
#pragma once

#include <string>

#include "client/endpoint.hpp"

namespace quvenor::client {

class XmlRpcEndpoint : public Endpoint {
public:
    // Seconds allowed to connect, so that a host that never answers does not hang an attempt.
    static constexpr long CONNECT_TIMEOUT = 30;

    explicit XmlRpcEndpoint(std::string url) : url_(std::move(url)) {}
    // Transport failures as the HTTP client raises them, a reply status other than 200 as a
    // ConnectionError, a fault answer as a Fault.
    core::Value call(const std::string& method, const std::vector<core::Value>& params) override;

private:
    std::string url_;
};

}  // namespace quvenor::client
