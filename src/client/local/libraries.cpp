/*
 * Reports which libraries a local run lacks by trying numpy and then the engine module, without
 * stopping at the first one missing.
 */
#include "client/local/libraries.hpp"

#include <exception>

#include "backend/engine/engine.hpp"
#include "client/probes.hpp"

namespace quvenor::client::probes {

namespace {

bool network_library_found(bool network) {
    // A plain false answer means missing, while an exception means the check itself failed.
    try {
        return engine::module_loadable();
    } catch (const std::exception&) {
        if (network) throw;
        return true;
    }
}

}  // namespace

std::vector<std::string> checkLibraries(bool network) {
    std::vector<std::string> missing;
    if (!numpy_loads()) missing.emplace_back("numpy");
    if (!network_library_found(network)) missing.emplace_back("torch");
    return missing;
}

}  // namespace quvenor::client::probes
