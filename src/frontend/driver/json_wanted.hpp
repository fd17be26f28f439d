// Whether the run asks the backend for its JSON answers.
#pragma once

#include "frontend/args.hpp"

namespace quvenor::frontend::driver {

// The truth of the -json setting as the set-up leaves it (always true once the JSON target has been
// handed over): a given, non-empty text.
inline bool json_wanted(const options::Args& ARGS) { return ARGS.json.has_value() && !ARGS.json->empty(); }

}  // namespace quvenor::frontend::driver
