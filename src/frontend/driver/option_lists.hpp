// Comma-separated option values (-ignorecolumns, -ignoreclasses, -usecolumns) as lists of texts.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quvenor::frontend::driver {

// The pieces of an option's comma list exactly as they stand, as Python's text.split(",") cuts
// them ("a," gives "a" and ""), and no piece at all for an empty text.
std::vector<std::string> option_list(std::string_view text);

// The pieces joined with "," and no blanks; the empty text for none.
std::string join_option_list(const std::vector<std::string>& pieces);

}  // namespace quvenor::frontend::driver
