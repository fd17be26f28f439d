// Coarse time estimates recorded in the run report.
#pragma once

#include <cstdint>
#include <string>

namespace quvenor::frontend::estimates {

// "a few seconds", "less than a minute", "a few minutes" or "hours" by `n_instances`, recorded as
// session `estimate_decision_tree` {verb + "_time_estimate": text}.
void estimateMETime(std::int64_t n_instances, const std::string& verb = "prime", bool json = false);

}  // namespace quvenor::frontend::estimates
