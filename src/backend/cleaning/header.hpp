// The header of an input table and the index of its target column, settled from its first row.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quvenor::cleaning {

struct HeaderAndTarget {
    // The first row as read, or "0" ... "n-1" for a headerless table of n columns.
    std::vector<std::string> header;
    // Index into `header`; n - 1 (so -1 for a first row of no fields) when no target is named.
    std::int64_t target_column = -1;
};

// Reads only the first row of `filename`. An empty file is a StopIteration with no text, a
// `target` equal to no header entry a ValueError ("'b' is not in list").
HeaderAndTarget get_header_and_target_column(const std::string& filename,
                                             std::string_view target = "",
                                             bool headerless = false);

// Position of the first entry equal to `name`, as list.index finds it: a ValueError naming
// repr(name) when there is none.
std::int64_t index_of(const std::vector<std::string>& names, std::string_view name);

}  // namespace quvenor::cleaning
