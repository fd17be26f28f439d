// The values of quvenor's options, one member each, as the option table (frontend/options.hpp)
// fills them. Only the files that read or set an option include this header, so that a member added
// recompiles those and the table alone.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/service_port.hpp"
#include "core/value.hpp"

namespace quvenor::frontend::options {

// The option namespace, one field per setting of a run, in table order. The initializers are the
// options' defaults (the table reads them from here), apart from server, port and runlocalonly,
// whose defaults the table's inputs give.
struct Args {
    std::vector<std::string> input;
    bool headerless = false;
    std::string target;
    std::string ignorecolumns;
    std::int64_t attributerank = -1;
    bool measureonly = false;
    std::optional<std::string> forcemodel;
    bool riskoverfit = false;
    std::int64_t forcesplit = -1;
    core::Value nsamples = core::Value(0);  // Int 0 by default, Float when given
    std::string ignorelabels;
    std::string importantcolumns;
    std::string output = "a.py";
    std::int64_t verbosity = 1;
    bool quiet = false;
    bool yes = false;
    std::int64_t effort = 1;
    bool biasmeter = false;
    bool novalidation = false;
    bool balance = false;
    core::Value optimize = core::Value("all");
    bool nofun = false;
    bool modelonly = false;
    std::optional<std::string> json;
    std::string language = "py";
    std::string server;
    std::int64_t port = core::DEFAULT_SERVICE_PORT;
    std::int64_t nclasses = 0;
    core::Value stopat = core::Value(100);  // Int 100 by default, Float when given
    bool onnx = false;
    bool cleanonly = false;
    std::string classmapping = "{}";
    bool nopriming = false;
    bool Wall = false;
    bool pedantic = false;
    std::string magic;
    bool runlocalonly = false;

    bool operator==(const Args&) const = default;
};

}  // namespace quvenor::frontend::options
