// The options that say what the input table is and how it is read and cleaned: a group of Args
// (frontend/args.hpp), included by the steps that read them, so that a member added here
// recompiles those alone.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/value.hpp"

namespace quvenor::frontend::options {

// The initializers are the options' defaults (the option table reads them from here).
struct TableOptions {
    std::vector<std::string> input;
    bool headerless = false;
    std::string target;
    std::string ignorecolumns;
    std::int64_t attributerank = -1;
    core::Value nsamples = core::Value(0);  // Int 0 by default, Float when given
    std::string ignorelabels;
    std::string importantcolumns;
    std::string classmapping = "{}";

    bool operator==(const TableOptions&) const = default;
};

}  // namespace quvenor::frontend::options
