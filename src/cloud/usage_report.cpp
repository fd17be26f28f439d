// The usage report and the HTML-report notice: one GET each with the usage headers, never failing
// the run.
#include <exception>
#include <functional>

#include "cloud/cloudconnect.hpp"
#include "cloud/tovrel.hpp"
#include "cloud/usage_headers.hpp"
#include "core/json.hpp"
#include "core/pytext.hpp"
#include "runreport/messages.hpp"

namespace quvenor::cloud {

using detail::logger;

namespace {

// The headers as JSON for the debug log, without the secrets among them.
std::string loggable(const http::Headers& headers) {
    core::Dict shown;
    for (const auto& [name, value] : headers) {
        // The two names are compared exactly, letter case included; a further header that carries
        // a secret has to be added here, or it is written to the log.
        if (name != "Token" && name != "hash") shown.set(name, value);
    }
    return core::json::dumps(core::Value(shown));
}

// The path is appended to the base URL. The request label opens a bracket that send_usage_report()
// closes after the headers, and the status label is followed directly by the code.
struct ReportKind {
    const char* path;
    const char* request_label;
    const char* status_label;
};
constexpr ReportKind PING = {"/ping", "ping request(", "Tovrel.server_ping(): "};
constexpr ReportKind HTML_REPORT = {"/htmlreport", "open_html_report request(", "Tovrel.open_html_report(): "};

// Sends one report; every failure, building the headers included, becomes a warning of the run.
void send_usage_report(const ReportKind& kind, const std::function<http::Headers()>& build_headers,
                       const std::string& server, int port) {
    try {
        // The builder comes as a function so that it runs inside this try; headers built by the
        // caller would throw past the catch below.
        const http::Headers headers = build_headers();
        const std::string address = detail::base_url(server, port) + kind.path;
        logger().debug(std::string(kind.request_label) + address + ", " + loggable(headers) + ")");
        const http::Response response = http::perform(detail::service_request(address, headers, true));
        const std::string code = std::to_string(response.status);
        // Any code but 200 counts as an error: a 204 to a ping logs "Tovrel.server_ping(): 204
        // error response code". It is no exception, so the run gets no warning from it.
        if (response.status == 200) {
            logger().debug(kind.status_label + code);
        } else {
            logger().error(kind.status_label + code + " error response code");
        }
    } catch (const std::exception& e) {
        runreport::warning(std::string(detail::warning_head(detail::failure_group(e))) + " with exception " + e.what(),
                           std::current_exception());
    }
}

}  // namespace

// The clock is read at each call, so the time sent is that of building the headers.
http::Headers Tovrel::prepare_server_ping_payload(const core::Dict& seed_headers) const {
    return usage_headers({token_, userid_, loggedin_}, settings_.home, settings_.clock(), seed_headers);
}

void Tovrel::server_ping(const core::Dict& payload, const std::string& server, int port) {
    logger().debug("Tovrel.server_ping(" + server + " " + core::py::repr(core::Value(payload)) + ")");
    // The lambda holds `payload` by reference, which works because send_usage_report() calls it
    // before it returns.
    send_usage_report(PING, [&] { return prepare_server_ping_payload(payload); }, server, port);
}

void Tovrel::open_html_report(const core::Dict& report_payload, const std::string& server, int port) {
    logger().debug("Tovrel.server_ping(usage)");
    send_usage_report(
        HTML_REPORT,
        [&] {
            // The default goes in first, so an "activity" in `report_payload` replaces
            // "html_report".
            core::Dict seeds{{"activity", "html_report"}};
            for (const auto& [name, value] : report_payload) seeds.set(name, value);
            return prepare_server_ping_payload(seeds);
        },
        server, port);
}

}  // namespace quvenor::cloud
