// What both builders share: the argument table's file arguments, the banner records around a
// build and the reading of a cleaned table.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/args.hpp"
#include "core/csv.hpp"

namespace quvenor::builders {

// MODELFILE, TRAININGFILE and VALFILE with their help texts.
std::vector<core::args::Argument> file_arguments();

// A rule of 100 "#", the title indented by 50 blanks, and another rule; an opening banner
// starts with a record of one line feed.
void log_banner(std::string_view title, bool opening);

// A cleaned table as numpy reads it; a table of one row or one column reads as a vector, whose
// class column cannot be taken (an IndexError).
core::csv::Table load_cleaned_table(const std::string& path);

}  // namespace quvenor::builders
