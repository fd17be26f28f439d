// The options that say what the run builds and how: a group of Args (frontend/args.hpp), included
// by the steps that read them, so that a member added here recompiles those alone.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/value.hpp"

namespace quvenor::frontend::options {

// The initializers are the options' defaults (the option table reads them from here).
struct BuildOptions {
    bool measureonly = false;
    std::optional<std::string> forcemodel;
    bool riskoverfit = false;
    std::int64_t forcesplit = -1;
    std::int64_t effort = 1;
    bool novalidation = false;
    bool balance = false;
    core::Value optimize = core::Value("all");
    bool nofun = false;
    bool modelonly = false;
    std::int64_t nclasses = 0;
    core::Value stopat = core::Value(100);  // Int 100 by default, Float when given
    bool onnx = false;
    bool cleanonly = false;
    bool nopriming = false;
    std::string magic;

    bool operator==(const BuildOptions&) const = default;
};

}  // namespace quvenor::frontend::options
