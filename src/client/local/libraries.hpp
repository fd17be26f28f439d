// Whether a local run finds the libraries it computes with: numpy through the configured Python
// interpreter, the network library (libtorch) as the engine module that this program loads on
// first use. Nothing here imports scikit-learn, so it counts as present and is never asked for.
#pragma once

#include <string>
#include <vector>

namespace quvenor::client::probes {

// The installer names of the libraries that are missing, in the order "numpy", "torch"; empty
// when both are there. A check that cannot be answered is the failure it raises
// (python_imports, engine::module_loadable), but for the network library of a run that builds no
// network (`network` false), which never loads it: that library then counts as found. Ctrl-C
// passes through as core::Interrupted.
std::vector<std::string> checkLibraries(bool network);

}  // namespace quvenor::client::probes
