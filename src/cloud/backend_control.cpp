// The user's remote backend: start (waiting in the service's queue), its port, stop and wipe.
#include <algorithm>
#include <exception>

#include "cloud/cloudconnect.hpp"
#include "cloud/errors.hpp"
#include "cloud/tovrel.hpp"
#include "core/json.hpp"
#include "core/pytext.hpp"
#include "runreport/messages.hpp"

namespace quvenor::cloud {

using detail::logger;

namespace {

// The status of a refused start and the service's text.
std::string refusal_text(const http::Response& response) {
    // The colon appears only when there is a text: status 503 with an empty body gives "status
    // 503", and with the text "full" it gives "status 503: full".
    const std::string text = detail::service_error(response);
    return "status " + std::to_string(response.status) + (text.empty() ? "" : ": " + text);
}

}  // namespace

bool Tovrel::startrpc() {
    // Without a login no request is made, and start_refusal_ keeps whatever it held.
    if (!loggedin_) return false;
    try {
        http::Response response = send_user_request("startrpc");
        logger().debug(detail::status_text("TOvrel.startrpc()", response.status));
        // Too many users: the request waits in the service's queue, sent again after 1, 2 ... 64 s.
        if (response.status == 529) {
            Console& console = *settings_.console;
            console.write("Too many users using cloud service. Putting request into queue...");
            int delay = 1;
            // Only 529 keeps the request waiting, and the number of tries has no limit. The waits
            // double up to the seventh, which is 64 s, and stay there. Any other status ends the
            // loop and is judged below like a first reply.
            while (response.status == 529) {
                settings_.sleep(delay);
                response = send_user_request("startrpc");
                if (response.status == 200) {
                    console.write("my turn!\n");
                } else {
                    console.write(".");
                    delay = std::min(2 * delay, 64);
                }
            }
        }
        // Started: the reply names the port of the user's backend.
        if (response.status != 200) {
            start_refusal_ = refusal_text(response);
            return false;
        }
        // Cleared as soon as the service reports success, so the text of an earlier refusal does
        // not outlast a later start.
        start_refusal_.clear();
        const core::Value reply = core::json::parse(response.body);
        const core::Value& port = reply["rpcport"];
        // The type is tested before the value is read, and the range before the cast. rpcport_ is
        // written only afterwards, so a reply with port 0 or 70000 leaves the former value in
        // place.
        if (!port.is_int() || port.as_int() < 1 || port.as_int() > 65535) {
            throw core::ValueError("rpcport is not a port number: " + core::py::repr(port));
        }
        rpcport_ = static_cast<int>(port.as_int());
        return true;
    } catch (const std::exception& e) {
        // Every standard exception from the block above ends here, an unusable port included. The
        // caller sees a ConnectionError, and the original text survives only in this warning.
        runreport::warning(std::string("startrpc exception ") + e.what());
        throw ConnectionError("startrpc could not access server " + url_);
    }
}

bool Tovrel::service_answers() const {
    try {
        // The response is dropped, so any HTTP status counts as an answer, even an error. The last
        // argument selects the short 5 s waits, which keeps the question brief when the service is
        // gone.
        http::perform(detail::service_request(url_ + "/ping", {}, true));
        return true;
    } catch (const http::RequestError&) {
        return false;
    }
}

std::optional<std::string> Tovrel::backend_stop_cause() const {
    try {
        const http::Response response = send_user_request("stopcause");
        if (response.status != 200) return std::nullopt;
        const core::Value reply = core::json::parse(response.body);
        // A reply of another shape gives no cause. The empty handler below does the same for
        // transport and parsing failures, so callers cannot tell a failed question from a service
        // that names no cause.
        if (reply.is_dict() && reply.contains("stopped") && reply["stopped"].is_str()) return reply["stopped"].as_str();
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

int Tovrel::getRPCport() {
    // -1 stands for no known port. A known one is returned without a request; otherwise startrpc
    // runs and may wait in the service's queue for a long time.
    if (rpcport_ != -1) return rpcport_;
    return startrpc() ? rpcport_ : -1;
}

bool Tovrel::terminate() {
    try {
        const http::Response response = send_user_request("terminate");
        logger().debug(detail::status_text("TOvrel.terminate()", response.status));
        // A 400 also counts as done, with a note that claims less. Clearing loggedin_ makes
        // startrpc return false without a request; with any other status the login stays as it
        // was.
        if (response.status == 200 || response.status == 400) {
            loggedin_ = false;
            runreport::note(response.status == 200 ? "Terminate command was sent and success was reported back"
                                                   : "Terminate command was sent.");
            return true;
        }
        runreport::warning("Terminate command failed.");
        return false;
    } catch (const std::exception& e) {
        runreport::warning(std::string("could not access server ") + e.what());
        throw ConnectionError("Tovrel terminate(): Could not access server " + url_);
    }
}

bool Tovrel::wipe() {
    const http::Response response = send_user_request("wipe");
    logger().debug(detail::status_text("TOvrel.wipe()", response.status));
    // There is no false result: a refusal throws here, and a transport failure leaves as
    // send_user_request raised it, without the rewording that terminate does.
    if (response.status != 200) {
        throw ConnectionError("TOvrel.wipe(): failed. Error code=" + std::to_string(response.status));
    }
    return true;
}

}  // namespace quvenor::cloud
