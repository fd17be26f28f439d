// The user's remote backend as the meter facade calls it in cloud mode: the backend lives only as
// long as the cloud service that started it, so a call that cannot reach the backend while the
// service does not answer either is named as the service's end, not as a refused connection; and
// one whose backend the service stopped for a cause (its folder's limit, the service's reserve)
// is named by that cause.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/endpoint.hpp"

namespace quvenor::client {

class ServiceBoundEndpoint : public Endpoint {
public:
    // `backend` is the remote backend; `service_answers` asks whether the service `service` (its
    // address) still answers, `stop_cause` why it stopped the backend, if it did.
    ServiceBoundEndpoint(std::shared_ptr<Endpoint> backend, std::string service, std::function<bool()> service_answers,
                         std::function<std::optional<std::string>()> stop_cause)
        : backend_(std::move(backend)),
          service_(std::move(service)),
          service_answers_(std::move(service_answers)),
          stop_cause_(std::move(stop_cause)) {}

    // The backend's answer. A ConnectionError that names the service's end when the backend cannot
    // be reached and the service is gone, or the cause for which the service stopped the backend;
    // any other failure as the backend's endpoint raised it.
    core::Value call(const std::string& method, const std::vector<core::Value>& params) override;
    bool wait_while_busy(std::chrono::milliseconds limit) override { return backend_->wait_while_busy(limit); }
    void let_job_end(std::chrono::milliseconds limit) override { backend_->let_job_end(limit); }

private:
    std::shared_ptr<Endpoint> backend_;
    std::string service_;
    std::function<bool()> service_answers_;
    std::function<std::optional<std::string>()> stop_cause_;
};

}  // namespace quvenor::client
