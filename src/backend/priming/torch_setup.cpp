/*
 * Prepares the tensor library for a training command and supplies the pieces built on it: float32
 * tables, tensors made from them, layer lookup and the matching loss. Errors leave as the
 * program's own exception types.
 */
#include "backend/priming/torch_setup.hpp"

#include <mutex>

#include "backend/network/sequential.hpp"
#include "core/errors.hpp"
#include "core/logme.hpp"

namespace quvenor::priming {
namespace {

// The type tests give the Python class names for the error message; other layers fall back on the
// name the module reports.
std::string layer_kind(const torch::nn::Module& layer) {
    if (layer.as<torch::nn::LinearImpl>() != nullptr) return "Linear";
    if (layer.as<torch::nn::ReLUImpl>() != nullptr) return "ReLU";
    return layer.name();
}

}  // namespace

void set_up_once() {
    static std::once_flag once;
    // Concurrent callers wait until the set-up is done. If it throws, the flag stays unset and the
    // next call tries again.
    std::call_once(once, [] {
        core::logme::set_up();
        torch::set_num_threads(1);
        (void)network::compute_device();
    });
}

void torch_failures_as_runtime_errors(const std::function<void()>& work) {
    try {
        // Only c10::Error is translated; other exceptions pass through unchanged.
        work();
    } catch (const c10::Error& e) {
        throw core::RuntimeError(e.what_without_backtrace());
    }
}

core::csv::Table load_float32_table(const std::string& path) {
    core::csv::Table table = core::csv::load_table(path);
    // The table still stores doubles, but each now holds a float32 value: 0.1 becomes about
    // 0.1000000015.
    for (double& value : table.data) value = static_cast<double>(static_cast<float>(value));
    return table;
}

torch::nn::LinearImpl& linear_layer(const torch::nn::Sequential& network, std::int64_t index, const std::string& attribute) {
    const auto size = static_cast<std::int64_t>(network->size());
    // In a network of 4 layers, -1 means layer 3, while -5 gives -1 and is refused.
    const std::int64_t at = index < 0 ? size + index : index;
    if (at < 0 || at >= size) throw core::IndexError("index " + std::to_string(index) + " is out of range");
    auto* linear = network->ptr(static_cast<std::size_t>(at))->as<torch::nn::LinearImpl>();
    if (linear == nullptr) {
        throw core::AttributeError("'" + layer_kind(*network->ptr(static_cast<std::size_t>(at))) +
                                   "' object has no attribute '" + attribute + "'");
    }
    return *linear;
}

torch::nn::AnyModule loss_for(const torch::nn::Sequential& network) {
    // A last layer that is not Linear already fails inside linear_layer.
    if (linear_layer(network, -1, "out_features").options.out_features() == 1) {
        return torch::nn::AnyModule(torch::nn::BCEWithLogitsLoss());
    }
    return torch::nn::AnyModule(torch::nn::CrossEntropyLoss());
}

torch::Tensor table_tensor(const core::csv::Table& table, torch::ScalarType type) {
    torch::Tensor doubles = torch::empty({static_cast<std::int64_t>(table.rows), static_cast<std::int64_t>(table.cols)},
                                         torch::kFloat64);
    // Relies on table.data holding rows x cols values row by row, the layout of the fresh tensor.
    std::copy(table.data.begin(), table.data.end(), doubles.data_ptr<double>());
    return doubles.to(type);
}

}  // namespace quvenor::priming
