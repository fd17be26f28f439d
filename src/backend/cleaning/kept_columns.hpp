// The input columns that become attributes of the cleaned table.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quvenor::cleaning {

// Every index of `header` in increasing order except the target and the ignored columns.
// `ignorecolumns` names columns by header name, or by int() text when `headerless`; indices
// outside the header (an entry beyond int64 included) remove nothing. Failures, in this order:
// an entry that is no name of the header ("'b' is not in list") or no int() text ("invalid
// literal for int() with base 10: '2.0'"), then "The target column 2 is among those columns
// being ignored.", all ValueErrors.
std::vector<std::int64_t> get_idxs_to_keep(const std::vector<std::string>& header,
                                           const std::vector<std::string>& ignorecolumns,
                                           bool headerless = false,
                                           std::int64_t target_column = -1);

// Every index of `header` but `target_column`, in increasing order: the rule when nothing is ignored.
std::vector<std::int64_t> all_but_target(const std::vector<std::string>& header,
                                         std::int64_t target_column);

}  // namespace quvenor::cleaning
