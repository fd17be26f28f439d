/*
 * Runs a saved network over a table of rows in one batch and reduces its outputs to one class
 * number per row. Network and input are both cast to float32, which the raw float reads at the end
 * depend on.
 */
#include "backend/meters/network/network_predictions.hpp"

#include <torch/torch.h>

#include "backend/network/sequential.hpp"
#include "core/errors.hpp"

namespace quvenor::meters {

std::vector<double> network_predictions(const std::string& model_file, const std::vector<double>& rows,
                                        std::size_t width) {
    const torch::Device device = network::compute_device();
    torch::nn::Sequential network = network::load(model_file);
    network->to(device);
    network->to(torch::kFloat32);
    // from_blob takes a mutable pointer and does not own the memory, so this copy must outlive the
    // tensor's use.
    std::vector<double> copy = rows;
    const auto n = static_cast<std::int64_t>(rows.size() / std::max<std::size_t>(width, 1));
    const torch::Tensor input = torch::from_blob(copy.data(), {n, static_cast<std::int64_t>(width)}, torch::kFloat64)
                                    .to(device)
                                    .to(torch::kFloat32);
    torch::Tensor output;
    try {
        torch::NoGradGuard no_grad;
        // Made contiguous on the CPU because the loop below steps through rows by pointer.
        output = network->forward(input).to(torch::kCPU).contiguous();
    } catch (const c10::Error& e) {
        throw core::RuntimeError(e.what_without_backtrace());
    }
    const std::int64_t k = output.size(1);
    const float* values = output.data_ptr<float>();
    std::vector<double> predictions(static_cast<std::size_t>(n));
    for (std::int64_t r = 0; r < n; ++r) {
        const float* row = values + r * k;
        if (k == 1) {
            predictions[static_cast<std::size_t>(r)] = row[0] >= 0 ? 1.0 : 0.0;
            continue;
        }
        // The strict comparison keeps the first of equal values: 0.2, 0.7, 0.7 gives class 1.
        std::int64_t best = 0;
        for (std::int64_t c = 1; c < k; ++c)
            if (row[c] > row[best]) best = c;
        predictions[static_cast<std::size_t>(r)] = static_cast<double>(best);
    }
    return predictions;
}

}  // namespace quvenor::meters
