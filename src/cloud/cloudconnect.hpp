// Shared by the cloud client's source files: its diagnostic log channel, the address rule, the
// request limits and the three failure groups that the login and usage requests tell apart.
#pragma once

#include <exception>
#include <string>

#include "cloud/http.hpp"
#include "core/log.hpp"

namespace quvenor::cloud::detail {

// The debug-log channel "ostrelle.cloudconnect".
core::log::Logger& logger();

// "https://<server>:<port>/v0". A host that is not a plain host name or a bracketed IPv6 address,
// or a port outside 1-65535, is a ValueError: nothing from a key or a variable reshapes the address.
std::string base_url(const std::string& server, long port);

// A request to the service as the client sends it: certificates checked except for "localhost".
// `short_waits`: 5 s to connect and per wait for data (login, password, usage reports); otherwise
// 30 s to connect and no limit on the transfer (per-user requests).
http::Request service_request(std::string url, http::Headers headers, bool short_waits);

// The failure groups of the login and usage requests, tested in this order.
enum class FailureGroup { timeout, redirects, connection };
FailureGroup failure_group(const std::exception& failure);
// "HTTPError or Timeout failed login connection", "TooManyRedirects failed login connection",
// "ConnectionError failed http error login": the head of each group's warning.
const char* warning_head(FailureGroup group);

// The status code as the client's texts show it: "TOvrel.crc32(): <404>".
std::string status_text(const char* operation, long status);

// The service's text of a refusal: the "error" of its JSON reply, else the reply's body as it came.
std::string service_error(const http::Response& response);

}  // namespace quvenor::cloud::detail
