/*
 * Makes each remote call one HTTP POST: call_xml builds the body and response_value decodes the
 * reply.
 */
#include "client/xmlrpc_endpoint.hpp"

#include "client/xmlrpc_values.hpp"
#include "cloud/errors.hpp"
#include "cloud/http.hpp"

namespace quvenor::client {

core::Value XmlRpcEndpoint::call(const std::string& method, const std::vector<core::Value>& params) {
    cloud::http::Request request;
    request.method = "POST";
    request.url = url_ + "/RPC2";
    request.headers = {{"Content-Type", "text/xml"}};
    request.body = call_xml(method, params);
    request.connect_timeout = CONNECT_TIMEOUT;
    const cloud::http::Response response = cloud::http::perform(request);
    // XML-RPC delivers faults with status 200 as well, so a fault gets past this check and is
    // raised by response_value; another status means that the HTTP exchange itself failed.
    if (response.status != 200) {
        throw cloud::ConnectionError("XML-RPC call " + method + " failed with HTTP status " +
                                     std::to_string(response.status));
    }
    return response_value(response.body);
}

}  // namespace quvenor::client
