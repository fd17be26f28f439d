// The options that say where the run's work is done: the service and whether to stay local. A
// group of Args (frontend/args.hpp), included by the steps that read them, so that a member added
// here recompiles those alone.
#pragma once

#include <cstdint>
#include <string>

#include "core/service_port.hpp"

namespace quvenor::frontend::options {

// The option table gives the defaults of all three from its inputs; these initializers hold
// until it does.
struct ServiceOptions {
    std::string server;
    std::int64_t port = core::DEFAULT_SERVICE_PORT;
    bool runlocalonly = false;

    bool operator==(const ServiceOptions&) const = default;
};

}  // namespace quvenor::frontend::options
