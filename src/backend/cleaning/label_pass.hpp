// The one streaming pass that writes the cleaned table and settles the class identifiers.
//
// Cleaned table: ASCII text, one line per kept row in input order, ended by "\n" (the last line
// too): the converted kept fields, each followed by ",", then the row's class identifier.
// No header, nothing else; a table of no kept rows is an empty file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/value.hpp"

namespace quvenor::cleaning {

struct LabelPassResult {
    core::Value mapping;         // label text -> class identifier, in order of first kept row
    std::int64_t n_classes = 0;  // entries of `mapping`
    std::int64_t n_instances = 0;
    std::vector<std::string> all_classes;  // every label met, ignored ones included
    core::Value class_counts;    // label text -> rows written, keys in the order of `mapping`
    // Rows with data of more fields than the header (or, headerless, the first row), read without
    // the fields beyond it, and the line on which the first of them begins (0 when there is none);
    // a row whose fields beyond it are all empty is not counted.
    std::int64_t long_rows = 0;
    std::uint64_t first_long_row_line = 0;
};

// Reads `inputfile` (its first row is skipped unless `headerless`; blank rows, of no fields or
// only empty ones, are skipped) and writes the cleaned table to `outputfile`, which is replaced
// only when the pass succeeds. The label is the exact text at `target_column` (negative: counted
// from the end of each row); rows whose label is in `ignorelabels` are dropped. Failures: the file
// errors of both paths, UnicodeDecodeError, csv::Error, StopIteration for a missing header row, and
// for a row that ends before the target or a kept column the IndexError "line 17 has 3 fields,
// the header has 4." (`header_fields` the first row's field count; "the first row has" when
// `headerless`). A quoted field that the end of the file closes is the csv::Error "line 3 opens
// a quoted field that never closes", also where it made its row too short.
LabelPassResult preprocess_with_reader(const std::string& inputfile, const std::string& outputfile,
                                       bool headerless, const std::vector<std::string>& ignorelabels,
                                       const std::vector<std::int64_t>& columns_to_keep,
                                       std::int64_t target_column, std::size_t header_fields);

}  // namespace quvenor::cleaning
