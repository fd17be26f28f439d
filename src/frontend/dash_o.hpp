// The class to favour (-O), resolved against the class mapping.
#pragma once

#include "core/value.hpp"

namespace quvenor::frontend {

namespace options {
struct TableOptions;  // frontend/args_table.hpp
struct BuildOptions;  // frontend/args_build.hpp
}  // namespace options

// "all" becomes -1; a decimal number is cut to an integer; with a class mapping (`remapping` when
// not empty, else the -cm text) the value must be one of its labels and becomes that label's id,
// otherwise critical 52 and ExitRequest(52). The value is read from and left in BUILD.optimize.
void parse_dash_O(const options::TableOptions& TABLE, options::BuildOptions& BUILD,
                  const core::Value& remapping);

}  // namespace quvenor::frontend
