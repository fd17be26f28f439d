// Subsampling and cleaning: the input, or a sample of its rows, becomes the run's cleaned table,
// and the class checks look at what the cleaner found. A failure removes the cleaned table and
// ends the run by its kind: 53 out of memory, 54 a value the run cannot accept, 50 anything else.
#include <cmath>
#include <cstdint>
#include <exception>
#include <limits>
#include <optional>
#include <string>

#include "backend/cleaning/cleaner.hpp"
#include "backend/cleaning/subsample.hpp"
#include "core/claims.hpp"
#include "core/errors.hpp"
#include "core/exit_status.hpp"
#include "core/files.hpp"
#include "frontend/args_report.hpp"
#include "frontend/args_table.hpp"
#include "frontend/csv_header.hpp"
#include "frontend/driver/classes.hpp"
#include "frontend/driver/file_removal.hpp"
#include "frontend/driver/option_lists.hpp"
#include "frontend/driver/steps.hpp"
#include "frontend/driver/stop.hpp"
#include "frontend/driver/undecodable.hpp"
#include "frontend/spinner.hpp"
#include "runreport/messages.hpp"

QUVENOR_EXIT_STATUSES(CLEANING_FAILED, OUT_OF_MEMORY, UNUSABLE_VALUES)

namespace quvenor::frontend::driver {
namespace {

// One new empty file with a unique name in the system temporary folder, private to the user,
// removed however the step ends. It receives the sample when one is drawn.
class ScratchFile {
public:
    ScratchFile() {
        std::string name = core::files::make_temp_file("tmp");
        core::claims::claim(name);
        path_ = std::move(name);
    }
    ~ScratchFile() {
        try {
            remove_leftover(path_);
        } catch (const std::exception&) {
            // The warning itself could not be recorded; the step ends as it was ending.
        }
    }
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;

    const std::string& path() const noexcept { return path_; }

private:
    std::string path_;
};

// -nsamples cut towards zero to a whole number of rows.
std::uint64_t sample_size(const core::Value& nsamples) {
    if (nsamples.is_float()) {
        const double rows = std::trunc(nsamples.as_float());
        constexpr double too_many = 18446744073709551616.0;  // 2^64
        return rows >= too_many ? std::numeric_limits<std::uint64_t>::max() : static_cast<std::uint64_t>(rows);
    }
    return static_cast<std::uint64_t>(nsamples.as_int());
}

// The status of a failure inside the step.
int failure_status(const std::exception& failure, const core::ErrorInfo& info) {
    if (info.kind == "MemoryError") return core::exit_status::OUT_OF_MEMORY;
    if (dynamic_cast<const core::ValueError*>(&failure) != nullptr) return core::exit_status::UNUSABLE_VALUES;
    return core::exit_status::CLEANING_FAILED;
}

// Rows longer than the header were read without their last fields, and the predictor reads them
// so too: most often a field that holds a comma was written without quotes, which shifts every
// field after it.
void warn_of_long_rows(const DriverRun& run, const cleaning::CleanResult& result, bool headerless) {
    if (result.long_rows == 0) return;
    const std::string fields = std::to_string(result.header_fields);
    const std::string line = std::to_string(result.first_long_row_line);
    const std::string first = result.long_rows == 1 ? "1 row, on line " + line + ", has"
                                                    : std::to_string(result.long_rows) + " rows, from line " + line + " on, have";
    runreport::warning("Warning: " + (run.subsampled ? first : name_merged_lines(run, first)) + " more fields than " +
                       (headerless ? "the first row" : "the header") + " (" + fields +
                       "): the fields after the first " + fields +
                       " are left out, here and by the predictor. A field that holds a comma must be enclosed in "
                       "double quotes, e.g. \"(19,39]\".");
}

void clean_input(DriverRun& run, ScratchFile& scratch) {
    // With -nsamples the rows are sampled into the scratch file, which the cleaner reads instead.
    if (run.group<options::TableOptions>().nsamples.as_float() > 0) {
        Spinner spinner("Sampling...", run.group<options::ReportOptions>().verbosity < 2);
        run.subsampled = cleaning::subsample(
            run.inputfile, scratch.path(), sample_size(run.group<options::TableOptions>().nsamples),
            run.group<options::TableOptions>().headerless);
        run.inputfile = scratch.path();
    }
    if (!usecolumns_choose_ignored(run.group<options::TableOptions>()))
        run.ignorecolumns = option_list(run.group<options::TableOptions>().ignorecolumns);
    run.igncol = run.ignorecolumns;
    run.ignorelabels = option_list(run.group<options::TableOptions>().ignorelabels);
    {
        Spinner spinner("Cleaning...", run.group<options::ReportOptions>().verbosity < 2);
        // The header, the cleaned table with what the cleaner found, and the class checks.
        run.header = csv_header::get_csv_file_header(run.inputfile,
                                                     run.group<options::TableOptions>().headerless)
                         .value_or(core::Value());
        auto result = cleaning::clean(run.inputfile, run.files.cleanfile,
                                      run.group<options::TableOptions>().target,
                                      run.group<options::TableOptions>().headerless,
                                      run.ignorecolumns, run.ignorelabels, false, false);
        run.n_classes = result.n_classes;
        run.n_instances = result.n_instances;
        run.n_attrs = result.n_attrs;
        run.remapping = std::move(result.mapping);
        run.processed_header = std::move(result.processed_header);
        run.column_index_map = std::move(result.map_processed_indices_to_originals);
        run.all_classes = std::move(result.all_classes);
        run.class_counts = std::move(result.class_counts);
        warn_of_long_rows(run, result, run.group<options::TableOptions>().headerless);
        check_attributes_left(run);
        run_class_checks(run);
    }
    // After the spinner: the manual-mapping guard; the cleaned table is the input from here on.
    refuse_manual_mapping(run);
    run.inputfile = run.files.cleanfile;
}

}  // namespace

void subsample_and_clean(DriverRun& run) {
    run.subsampled = false;
    // Declared before the handlers so that it is removed after a handler's stop as well.
    std::optional<ScratchFile> scratch;
    try {
        scratch.emplace();
        clean_input(run, *scratch);
    } catch (const std::exception& failure) {
        const core::ErrorInfo info = core::describe(failure);
        remove_leftover(run.files.cleanfile);
        // The lines of a merged table are named in their inputs; a sample's lines are its own.
        stop(failure_status(failure, info),
             run.subsampled ? failure_message(failure, info, run.inputfile) : input_failure_message(run, failure, info),
             std::current_exception());
    }
}

}  // namespace quvenor::frontend::driver
