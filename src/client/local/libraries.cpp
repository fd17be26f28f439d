#include "client/local/libraries.hpp"

#include "backend/engine/engine.hpp"
#include "client/probes.hpp"

namespace quvenor::client::probes {

std::vector<std::string> checkLibraries() {
    std::vector<std::string> missing;
    if (!numpy_loads()) missing.emplace_back("numpy");
    if (!engine::module_loadable()) missing.emplace_back("torch");
    return missing;
}

}  // namespace quvenor::client::probes
