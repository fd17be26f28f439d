/*
 * Runs the cleaning of one table as a fixed sequence and gathers what its steps report into one
 * CleanResult. The header and the target column are found first, because the choice of columns to
 * keep depends on both. Those columns then determine the new names and steer the single pass that
 * reads the input and writes the output. clean() wraps this sequence to translate memory
 * exhaustion, and as_value turns the finished result into a dict.
 */
#include "backend/cleaning/cleaner.hpp"

#include <chrono>
#include <new>

#include "backend/cleaning/cleaning_log.hpp"
#include "backend/cleaning/header.hpp"
#include "backend/cleaning/kept_columns.hpp"
#include "backend/cleaning/label_pass.hpp"
#include "core/errors.hpp"
#include "core/pytext.hpp"

namespace quvenor::cleaning {
namespace {

// The parentheses matter: with braces these would be two-character strings, not repeated
// characters.
const std::string kRule(100, '#');
const std::string kIndent(50, ' ');

std::vector<std::string> processed_names(const HeaderAndTarget& table,
                                         const std::vector<std::int64_t>& columns_to_keep,
                                         bool headerless) {
    std::vector<std::string> names;
    // Names count positions in the cleaned table, not in the input: keeping input columns 2 and 5
    // gives "0", "1", "target".
    if (headerless) {
        for (std::size_t j = 0; j < columns_to_keep.size(); ++j) names.push_back(std::to_string(j));
        names.emplace_back("target");
        return names;
    }
    for (std::int64_t i : columns_to_keep) names.push_back(table.header[static_cast<std::size_t>(i)]);
    // Has to come before the cast below, which would turn a negative index into a huge one.
    if (table.target_column < 0) throw core::IndexError("list index out of range");
    names.push_back(table.header[static_cast<std::size_t>(table.target_column)]);
    return names;
}

CleanResult run_clean(const std::string& inputfile, const std::string& outputfile,
                      const std::string& target, bool headerless,
                      const std::vector<std::string>& ignorecolumns,
                      const std::vector<std::string>& ignorelabels) {
    auto& log = logger();
    log.debug("\n");
    log.debug(kRule);
    log.debug(kIndent + "Starting data cleaning process.");
    log.debug(kRule);
    log.debug("Getting header and target column.");
    HeaderAndTarget table = get_header_and_target_column(inputfile, target, headerless);
    log.debug("Getting columns to keep.");
    std::vector<std::int64_t> columns_to_keep =
        ignorecolumns.empty()
            ? all_but_target(table.header, table.target_column)
            : get_idxs_to_keep(table.header, ignorecolumns, headerless, table.target_column);

    // The cleaned table's names: the kept columns' and the target's, or 0, 1, ... and "target".
    CleanResult result;
    // Names and count are taken while columns_to_keep holds the attributes alone: it is moved away
    // after the pass, and the target is appended to the moved list.
    result.processed_header = processed_names(table, columns_to_keep, headerless);
    result.n_attrs = static_cast<std::int64_t>(columns_to_keep.size());
    // The time covers the pass only, on a clock that adjustments of the system time do not affect.
    auto start = std::chrono::steady_clock::now();
    log.debug("Processing with reader.");
    LabelPassResult pass = preprocess_with_reader(inputfile, outputfile, headerless, ignorelabels,
                                                  columns_to_keep, table.target_column, table.header.size());
    // Each cleaned column's index in the input, the target's last.
    result.map_processed_indices_to_originals = std::move(columns_to_keep);
    // Kept columns 0 and 2 with target 3 give 0, 2, 3, in step with processed_header.
    result.map_processed_indices_to_originals.push_back(table.target_column);
    std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    // The check spares the rounding and formatting when debug records are not wanted.
    if (log.is_enabled_for(core::log::DEBUG))
        log.debug("Total Time to Process: " +
                  core::py::float_repr(core::py::round(elapsed.count(), 4)) + " seconds");
    log.debug(kRule);
    log.debug(kIndent + "Ending data cleaning process.");
    log.debug(kRule);

    result.n_classes = pass.n_classes;
    result.n_instances = pass.n_instances;
    result.mapping = std::move(pass.mapping);
    result.all_classes = std::move(pass.all_classes);
    result.class_counts = std::move(pass.class_counts);
    result.long_rows = pass.long_rows;
    result.first_long_row_line = pass.first_long_row_line;
    // Counts all input columns, ignored ones and the target included, so it can exceed n_attrs +
    // 1.
    result.header_fields = table.header.size();
    return result;
}

}  // namespace

CleanResult clean(const std::string& inputfile, const std::string& outputfile,
                  const std::string& target, bool headerless,
                  const std::vector<std::string>& ignorecolumns,
                  const std::vector<std::string>& ignorelabels, bool /*alphanumeric*/,
                  bool /*numeric*/) {
    // Callers then meet running out of memory as one of the core error types; other exceptions
    // pass through unchanged.
    try {
        return run_clean(inputfile, outputfile, target, headerless, ignorecolumns, ignorelabels);
    } catch (const std::bad_alloc&) {
        throw core::MemoryError("");
    }
}

// long_rows, first_long_row_line and header_fields are left out of the dict, so a caller that
// needs them must read the struct.
core::Value as_value(const CleanResult& result) {
    // Generic because it serves both the text lists and the index list; mapping and class_counts
    // are Values already.
    const auto list = [](const auto& items) { return core::Value(core::List(items.begin(), items.end())); };
    return core::Value::dict({
        {"n_classes", result.n_classes},
        {"n_instances", result.n_instances},
        {"n_attrs", result.n_attrs},
        {"mapping", result.mapping},
        {"processed_header", list(result.processed_header)},
        {"map_processed_indices_to_originals", list(result.map_processed_indices_to_originals)},
        {"all_classes", list(result.all_classes)},
        {"class_counts", result.class_counts},
    });
}

}  // namespace quvenor::cleaning
