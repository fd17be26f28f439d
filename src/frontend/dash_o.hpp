// The class to favour (-O), resolved against the class mapping.
#pragma once

#include "core/value.hpp"
#include "frontend/options.hpp"

namespace quvenor::frontend {

// "all" becomes -1; a decimal number is cut to an integer; with a class mapping (`remapping` when
// not empty, else the -cm text) the value must be one of its labels and becomes that label's id,
// otherwise critical 52 and ExitRequest(52).
options::Args& parse_dash_O(options::Args& ARGS, const core::Value& remapping);

}  // namespace quvenor::frontend
