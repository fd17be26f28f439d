// The first row of an input table: its column names, or for a headerless table the positions.
#pragma once

#include <optional>
#include <string>

#include "core/value.hpp"

namespace quvenor::frontend::csv_header {

// Headered: the first row's fields as texts, less the empty names at its end whose columns the first
// row of data leaves empty (csv::drop_unnamed_end; nullopt for a file without rows). Headerless: the
// integers 0 .. n-1 for the n fields of the first row; a file without rows is a StopIteration.
// A file that cannot be read raises its OS error; bytes that are not UTF-8 raise a
// UnicodeDecodeError only where they lie in the first row; a quoted field of the first row that
// never closes is a csv::Error.
std::optional<core::Value> get_csv_file_header(const std::string& input_file, bool is_headerless);

}  // namespace quvenor::frontend::csv_header
