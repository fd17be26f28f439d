// Whether a local run finds the libraries it computes with: numpy and scikit-learn through the
// configured Python interpreter, the network library (libtorch) in this program, which links it.
#pragma once

#include <string>
#include <vector>

namespace quvenor::client::probes {

// The installer names of the libraries that fail to load, in the order "numpy", "torch",
// "scikit-learn"; empty when all load. Never fails (Ctrl-C passes through as core::Interrupted).
std::vector<std::string> checkLibraries();

}  // namespace quvenor::client::probes
