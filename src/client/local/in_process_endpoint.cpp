#include "client/local/in_process_endpoint.hpp"

#include <iostream>
#include <utility>

#include "backend/jobs/local/local_start.hpp"
#include "client/meter.hpp"
#include "client/xmlrpc_values.hpp"

namespace quvenor::client {

InProcessEndpoint::InProcessEndpoint(jobs::CommandLookup lookup) : backend_(std::move(lookup)), service_(backend_) {}

core::Value InProcessEndpoint::call(const std::string& method, const std::vector<core::Value>& params) {
    if (method == "init") {
        if (params.size() != 1 || !params[0].is_str()) throw core::TypeError("init() takes the private folder");
        jobs::init(backend_, params[0].as_str(), std::cout);
        return core::Value();
    }
    try {
        return response_value(service_.handle(call_xml(method, params)));
    } catch (const Fault& fault) {
        // The method table reports a failure as "<class 'Kind'>:text"; give it back its kind.
        const std::string text = fault.what();
        const std::string prefix = "<class '";
        const std::size_t end = text.find("'>:");
        if (text.rfind(prefix, 0) != 0 || end == std::string::npos) throw;
        const std::string kind = text.substr(prefix.size(), end - prefix.size());
        // Ctrl-C that cut a wait inside the backend short is no failure of the call: the interrupt
        // goes on, still pending, to the caller's handler.
        if (kind == "KeyboardInterrupt") throw core::Interrupted{};
        throw core::Error(kind, text.substr(end + 3));
    }
}

bool InProcessEndpoint::wait_while_busy(std::chrono::milliseconds limit) {
    backend_.wait_while_busy(limit);
    return true;
}

void InProcessEndpoint::let_job_end(std::chrono::milliseconds limit) { backend_.stop_job(limit); }

void install_local_backend() {
    Meter::hooks.make_local_backend = [] { return std::make_shared<InProcessEndpoint>(); };
}

}  // namespace quvenor::client
