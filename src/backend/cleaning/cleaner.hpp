// The entry point of table cleaning: one input CSV file into the cleaned table and its facts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/value.hpp"

namespace quvenor::cleaning {

struct CleanResult {
    std::int64_t n_classes = 0;    // distinct labels among the rows written
    std::int64_t n_instances = 0;  // rows written
    std::int64_t n_attrs = 0;      // attribute columns of the cleaned table
    core::Value mapping;           // label text -> class identifier, in order of first kept row
    // Names of the cleaned table's columns, the class column last ("0", "1", ..., "target" when
    // the input is headerless).
    std::vector<std::string> processed_header;
    // Input column index of each column of the cleaned table, the class column last.
    std::vector<std::int64_t> map_processed_indices_to_originals;
    std::vector<std::string> all_classes;  // every label of the data rows, ignored ones included
    core::Value class_counts;              // label text -> rows written, keys as in `mapping`
    // Beyond the eight: rows read without their fields beyond the header's (or, headerless, the
    // first row's) count of them, not all empty, and the line of the first.
    std::int64_t long_rows = 0;
    std::uint64_t first_long_row_line = 0;
    std::size_t header_fields = 0;
};

// Cleans `inputfile` into `outputfile` (written to a temporary file and renamed on success, so
// a failure leaves no partial file and an existing one unchanged). `target` names the label
// column (its index text when `headerless`; empty: the last column); `ignorecolumns` names columns
// to leave out and `ignorelabels` labels whose rows are dropped. `alphanumeric` and `numeric`
// change nothing. Failures are those of the steps, with running out of memory as a MemoryError.
CleanResult clean(const std::string& inputfile, const std::string& outputfile,
                  const std::string& target = "", bool headerless = false,
                  const std::vector<std::string>& ignorecolumns = {},
                  const std::vector<std::string>& ignorelabels = {}, bool alphanumeric = false,
                  bool numeric = false);

// The result as one dict whose keys are the member names, in member order.
core::Value as_value(const CleanResult& result);

}  // namespace quvenor::cleaning
