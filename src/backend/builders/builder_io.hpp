// What both builders share: the argument table's file arguments and the reading of a cleaned
// table.
#pragma once

#include <string>
#include <vector>

#include "core/args.hpp"
#include "core/csv.hpp"

namespace quvenor::builders {

// MODELFILE, TRAININGFILE and VALFILE with their help texts.
std::vector<core::args::Argument> file_arguments();

// A cleaned table as numpy reads it; a table of one row or one column reads as a vector, whose
// class column cannot be taken (an IndexError).
core::csv::Table load_cleaned_table(const std::string& path);

}  // namespace quvenor::builders
