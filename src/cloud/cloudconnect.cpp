/*
 * Builds the service's addresses and requests, and turns its failures and replies into text.
 * base_url checks host and port before it joins them, service_request puts the certificate rule
 * and time limits on a finished URL, and the other helpers sort exceptions and word them for logs
 * and warnings.
 */
#include "cloud/cloudconnect.hpp"

#include <cctype>

#include "cloud/tovrel.hpp"
#include "core/errors.hpp"
#include "core/json.hpp"
#include "core/pytext.hpp"

namespace quvenor::cloud::detail {

namespace {

// Lets through only characters that cannot end the host part of a URL, so "host/x", "user@host"
// and "host:80" are refused. Colons are accepted only between brackets, as in "[::1]".
bool plain_host(const std::string& host) {
    if (host.empty()) return false;
    if (host.front() == '[') {
        // At least three characters means something stands between the brackets, so "[]" is
        // refused.
        if (host.size() < 3 || host.back() != ']') return false;
        for (std::size_t i = 1; i + 1 < host.size(); ++i) {
            // The cast is needed because isxdigit is undefined for negative values, which a plain
            // char can hold for bytes above 127.
            if (!std::isxdigit(static_cast<unsigned char>(host[i])) && host[i] != ':' && host[i] != '.') return false;
        }
        return true;
    }
    for (unsigned char c : host) {
        if (!std::isalnum(c) && c != '-' && c != '.' && c != '_') return false;
    }
    return true;
}

}  // namespace

core::log::Logger& logger() { return core::log::get_logger("ostrelle.cloudconnect"); }

std::string base_url(const std::string& server, long port) {
    if (!plain_host(server)) throw core::ValueError("not a host name: " + core::py::repr_str(server));
    if (port < 1 || port > 65535) throw core::ValueError("not a port number: " + std::to_string(port));
    return "https://" + server + ":" + std::to_string(port) + VERSION;
}

http::Request service_request(std::string url, http::Headers headers, bool short_waits) {
    http::Request request;
    request.url = std::move(url);
    request.headers = std::move(headers);
    request.tls = http::TlsCheck::off_for_localhost;
    request.connect_timeout = short_waits ? 5 : 30;
    request.stall_timeout = short_waits ? 5 : 0;
    return request;
}

FailureGroup failure_group(const std::exception& failure) {
    // The pointer form of dynamic_cast gives null for another type instead of throwing. An
    // exception that matches neither test counts as a connection failure, even one that did not
    // come from the HTTP client.
    if (dynamic_cast<const http::Timeout*>(&failure) != nullptr) return FailureGroup::timeout;
    if (dynamic_cast<const http::TooManyRedirects*>(&failure) != nullptr) return FailureGroup::redirects;
    return FailureGroup::connection;
}

const char* warning_head(FailureGroup group) {
    switch (group) {
        case FailureGroup::timeout:
            return "HTTPError or Timeout failed login connection";
        case FailureGroup::redirects:
            return "TooManyRedirects failed login connection";
        // Leaves the switch for the shared return below, so the function has a text for every
        // value.
        case FailureGroup::connection:
            break;
    }
    return "ConnectionError failed http error login";
}

std::string status_text(const char* operation, long status) {
    return std::string(operation) + ": <" + std::to_string(status) + ">";
}

std::string service_error(const http::Response& response) {
    try {
        const core::Value reply = core::json::parse(response.body);
        // {"error": "full"} gives "full". A number under "error", a missing key or a body that is
        // not JSON falls through to the whole body, so the service's words are not lost.
        if (reply.is_dict() && reply.contains("error") && reply["error"].is_str()) return reply["error"].as_str();
    } catch (const std::exception&) {
    }
    return response.body;
}

}  // namespace quvenor::cloud::detail
