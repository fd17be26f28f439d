/*
 * Sets up the client's address and sends the requests that concern one user's data, each carrying
 * the session token.
 */
#include "cloud/tovrel.hpp"

#include "cloud/cloudconnect.hpp"

namespace quvenor::cloud {

// url_ is built from the member server_, as the parameter has been moved from; server_ must
// therefore stay declared before url_.
Tovrel::Tovrel(std::string server, int port, Settings settings)
    : settings_(std::move(settings)),
      server_(std::move(server)),
      url_(detail::base_url(server_, port)),
      port_(port) {}

// The user id is escaped so that its characters cannot split the path.
std::string Tovrel::user_path(const std::string& operation) const {
    return url_ + "/users/" + http::escape(userid_) + "/" + operation;
}

http::Response Tovrel::send_user_request(const std::string& operation, const char* method,
                                         std::optional<http::FormFile> form) const {
    http::Request request = detail::service_request(user_path(operation), {{"token", token_}}, false);
    request.method = method;
    request.form = std::move(form);
    return http::perform(request);
}

}  // namespace quvenor::cloud
