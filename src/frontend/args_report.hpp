// The options that say what the run tells and what it writes: a group of Args
// (frontend/args.hpp), included by the steps that read them, so that a member added here
// recompiles those alone.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace quvenor::frontend::options {

// The initializers are the options' defaults (the option table reads them from here).
struct ReportOptions {
    std::string output = "a.py";
    std::int64_t verbosity = 1;
    bool quiet = false;
    bool yes = false;
    std::optional<std::string> json;
    std::string language = "py";
    bool Wall = false;
    bool pedantic = false;

    bool operator==(const ReportOptions&) const = default;
};

}  // namespace quvenor::frontend::options
