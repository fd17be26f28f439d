// What the attribute selection and split commands share: reading the cleaned table, counting its
// classes, and the start and end banners of their log.
#pragma once

#include <string>

#include "core/csv.hpp"

namespace quvenor::selection {

// The cleaned table at `path`; fewer than 2 rows or 2 columns is a ValueError.
core::csv::Table read_cleaned_table(const std::string& path);

// The number of distinct labels, each truncated toward zero. A NaN label is a ValueError and an
// infinite one an OverflowError, as Python's int() fails on them.
int count_classes(const core::csv::Table& table);

// The information records around a command's work: a line end first when `leading_line_end`,
// then 100 "#", 50 blanks and `text`, and 100 "#".
void log_banner(const std::string& text, bool leading_line_end);

}  // namespace quvenor::selection
