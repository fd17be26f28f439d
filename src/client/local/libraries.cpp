#include "client/local/libraries.hpp"

#include <torch/types.h>

#include <exception>

#include "client/probes.hpp"

namespace quvenor::client::probes {

namespace {

// The network library starts and computes: one small sum on the CPU.
bool torch_loads() {
    try {
        return torch::ones({2}).sum().item<double>() == 2.0;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace

std::vector<std::string> checkLibraries() {
    std::vector<std::string> missing;
    if (!numpy_loads()) missing.emplace_back("numpy");
    if (!torch_loads()) missing.emplace_back("torch");
    return missing;
}

}  // namespace quvenor::client::probes
