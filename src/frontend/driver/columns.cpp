// Target and column selection: the input's first record settles the target column, the column
// numbers of a headerless table and the -usecolumns names are checked, and without -rank the
// columns to use become the columns the cleaner leaves out.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/csv.hpp"
#include "core/errors.hpp"
#include "core/exit_status.hpp"
#include "core/pytext.hpp"
#include "frontend/args_table.hpp"
#include "frontend/csv_header.hpp"
#include "frontend/driver/job_check.hpp"
#include "frontend/driver/option_lists.hpp"
#include "frontend/driver/steps.hpp"
#include "frontend/driver/stop.hpp"
#include "frontend/driver/undecodable.hpp"
#include "runreport/messages.hpp"

QUVENOR_EXIT_STATUSES(CLEANING_FAILED, IGNORE_INDEX_OUT_OF_RANGE, NO_FEATURES, UNKNOWN_USED_COLUMN,
                      UNUSABLE_VALUES)

namespace quvenor::frontend::driver {
namespace {

// The first record's entries as the column lists name them: names, or decimal column numbers.
std::vector<std::string> entry_texts(const core::Value& csv_header) {
    std::vector<std::string> texts;
    for (const auto& entry : csv_header.as_list()) texts.push_back(core::py::str(entry));
    return texts;
}

bool has(const std::vector<std::string>& texts, const std::string& text) {
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

bool is_column_number(std::int64_t index, std::int64_t n) { return index >= 0 && index < n; }

// A header of one field that holds a ';' or a tab: the fields are likely separated by either.
bool one_separated_field(const std::vector<std::string>& names) {
    return names.size() == 1 && names.front().find_first_of(";\t") != std::string::npos;
}

// The target column: the first field equal to -target, its number for a headerless table, the
// last column when no target is named.
std::int64_t find_target_column(const DriverRun& run, const std::vector<std::string>& names) {
    const auto n = static_cast<std::int64_t>(names.size());
    if (run.group<options::TableOptions>().target.empty()) return n - 1;
    if (!run.group<options::TableOptions>().headerless) {
        const auto found =
            std::find(names.begin(), names.end(), run.group<options::TableOptions>().target);
        if (found == names.end()) {
            const std::string missing = "The specified target " +
                                        run.group<options::TableOptions>().target +
                                        " could not be found in header.";
            if (!one_separated_field(names)) stop(core::exit_status::CLEANING_FAILED, missing);
            stop(core::exit_status::CLEANING_FAILED,
                 missing + " The table " + inputs_text(run) + " has one column. " + std::string(ONE_COLUMN_ADVICE));
        }
        return found - names.begin();
    }
    const std::int64_t index = core::py::parse_int(run.group<options::TableOptions>().target);
    if (!is_column_number(index, n)) {
        stop(core::exit_status::CLEANING_FAILED,
             "The file is headerless and the specified target column index " +
                 run.group<options::TableOptions>().target +
                 " does not exist (valid indices are [0, ..., " + std::to_string(n - 1) + "]).");
    }
    return index;
}

[[noreturn]] void stop_without_features(std::int64_t n, std::int64_t k) {
    stop(core::exit_status::NO_FEATURES, "Error: Cannot ignore all features. Header length: " + std::to_string(n) +
                                             ", Number of Ignored Columns: " + std::to_string(k));
}

// A headerless table's -ignorecolumns numbers must name columns and leave an attribute beside
// the target. Only the upper bound is tested.
void check_ignored_numbers(const options::TableOptions& TABLE, std::int64_t n) {
    const auto ignored = option_list(TABLE.ignorecolumns);
    if (ignored.empty()) return;
    for (const auto& item : ignored) {
        if (core::py::parse_int(item) >= n)
            stop(core::exit_status::IGNORE_INDEX_OUT_OF_RANGE, "A provided ignore columns index is out of bounds");
    }
    const auto k = static_cast<std::int64_t>(ignored.size());
    if (n - k <= 1) stop_without_features(n, k);
}

}  // namespace

void select_columns(DriverRun& run) {
    // A compressed file or a workbook under a table's name holds no text to read.
    if (const auto refused = not_a_table(run.inputfile)) stop(core::exit_status::UNUSABLE_VALUES, *refused);
    // The input's first record: the header, or the first row of a headerless table.
    std::optional<core::Value> first;
    try {
        first = csv_header::get_csv_file_header(run.inputfile,
                                                run.group<options::TableOptions>().headerless);
    } catch (const core::StopIteration&) {
        // A headerless table without any record.
    } catch (const core::csv::DecodeError& failure) {
        // Bytes that are not UTF-8 (a UTF-16 table, a spreadsheet's "Unicode" CSV, fails at its
        // byte-order mark) and rows the reader refuses (a quote of the header that never closes)
        // end the run in the first row as they do in any later row.
        stop(core::exit_status::UNUSABLE_VALUES,
             input_failure_message(run, failure, core::describe(failure)),
             std::current_exception());
    } catch (const core::csv::Error& failure) {
        stop(core::exit_status::CLEANING_FAILED,
             input_failure_message(run, failure, core::describe(failure)),
             std::current_exception());
    }
    if (!first) stop(core::exit_status::UNUSABLE_VALUES, "Error: Empty file.");
    if (first->size() == 0) {
        stop(core::exit_status::UNUSABLE_VALUES,
             "Error: The first line of " + run.inputfile +
                 " is empty, and quvenor takes the columns from the first line. Remove the empty line.");
    }
    run.csv_header = *first;
    const std::vector<std::string> names = entry_texts(run.csv_header);
    const auto n = static_cast<std::int64_t>(names.size());

    // The target column and the target, and a headerless table's column numbers to ignore.
    run.target_column = find_target_column(run, names);
    if (run.group<options::TableOptions>().headerless)
        check_ignored_numbers(run.group<options::TableOptions>(), n);
    run.target = run.group<options::TableOptions>().target.empty()
                     ? run.csv_header[names.size() - 1]
                     : core::Value(run.group<options::TableOptions>().target);

    // Every -usecolumns name must be a column; a missing one is recorded and the run goes on.
    const auto used = option_list(run.group<options::TableOptions>().importantcolumns);
    for (const auto& item : used) {
        const bool known = run.group<options::TableOptions>().headerless
                               ? is_column_number(core::py::parse_int(item), n)
                               : has(names, item);
        if (!known)
            runreport::critical(core::exit_status::UNKNOWN_USED_COLUMN,
                                "Error: Feature " + item + " is not in the header.");
    }
    if (!usecolumns_choose_ignored(run.group<options::TableOptions>())) return;
    // Without -rank the cleaner leaves out every other column. The target column is kept by its
    // own entry, so a headerless target written as "03" or "+3" is kept too.
    std::vector<std::string> kept = used;
    kept.push_back(names[static_cast<std::size_t>(run.target_column)]);
    run.ignorecolumns.clear();
    for (const auto& name : names) {
        if (!has(kept, name)) run.ignorecolumns.push_back(name);
    }
    run.group<options::TableOptions>().ignorecolumns = join_option_list(run.ignorecolumns);
}

void check_attributes_left(const DriverRun& run) {
    // A table of one column is told as such when its first job fails (a table of another separator).
    const std::size_t n = run.csv_header.is_list() ? run.csv_header.as_list().size() : 0;
    if (run.n_attrs == 0 && n > 1)
        stop_without_features(static_cast<std::int64_t>(n), static_cast<std::int64_t>(run.ignorecolumns.size()));
}

bool usecolumns_choose_ignored(const options::TableOptions& TABLE) {
    return !TABLE.importantcolumns.empty() && TABLE.attributerank < 0;
}

}  // namespace quvenor::frontend::driver
