/*
 * Wraps the torch calls for seeding, weight draws and network files so that callers exchange only
 * plain types with them.
 */
#include "backend/autosizing/tensor_engine.hpp"

#include <torch/torch.h>

#include "backend/network/sequential.hpp"

namespace quvenor::autosizing {

void seed_tensor_generator(std::uint64_t seed) { torch::manual_seed(seed); }

std::vector<float> xavier_uniform(std::size_t rows, std::size_t cols) {
    torch::NoGradGuard no_grad;
    torch::Tensor t = torch::empty({static_cast<std::int64_t>(rows), static_cast<std::int64_t>(cols)},
                                   torch::TensorOptions().dtype(torch::kFloat32));
    torch::nn::init::xavier_uniform_(t, 1.0);
    // A freshly made tensor is contiguous, so rows * cols consecutive floats cover it; they are
    // copied out before t releases its memory.
    const float* data = t.data_ptr<float>();
    return std::vector<float>(data, data + rows * cols);
}

void save_network(const std::string& path, const core::Value& tagged_network) {
    network::save(path, network::from_value(tagged_network));
}

}  // namespace quvenor::autosizing
