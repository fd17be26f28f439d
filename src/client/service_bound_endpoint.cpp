/*
 * Forwards calls to a backend endpoint and, when the backend cannot be reached, questions the
 * service to choose which error to raise. Answers and other exceptions pass straight through.
 */
#include "client/service_bound_endpoint.hpp"

#include "cloud/errors.hpp"
#include "cloud/http.hpp"

namespace quvenor::client {

core::Value ServiceBoundEndpoint::call(const std::string& method,
                                       const std::vector<core::Value>& params) {
    try {
        return backend_->call(method, params);
    } catch (const cloud::http::ConnectionFailure& failure) {
        if (service_answers_()) {
            // Asked only once the service has answered; without a cause the caught failure goes on
            // unchanged.
            if (const auto cause = stop_cause_())
                throw cloud::ConnectionError("the cloud service " + service_ + " " + *cause);
            throw;
        }
        throw cloud::ConnectionError("the cloud service " + service_ +
                                     " has ended, and the backend of this run with it (" +
                                     failure.what() + ")");
    }
}

}  // namespace quvenor::client
