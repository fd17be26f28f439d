#include "frontend/driver/job_check.hpp"

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "client/meter.hpp"
#include "core/exit_status.hpp"
#include "core/pytext.hpp"
#include "frontend/driver/guard.hpp"
#include "frontend/driver/stop.hpp"
#include "frontend/interrupts.hpp"

QUVENOR_EXIT_STATUSES(NO_FEATURES, OUT_OF_MEMORY, UNUSABLE_VALUES, WORK_FAILED)

namespace quvenor::frontend::driver {

namespace {

struct Cell {
    std::size_t column = 0;
    std::size_t count = 0;  // cells of that column that are not finite numbers
};

// The first attribute column of the cleaned table that holds a cell that is not a finite number
// (nan, inf, or a number too large for a float), with the count of such cells in it. The cleaned
// table is the cleaner's numeric text: fields are never quoted, its last column is the label.
std::optional<Cell> non_finite_column(const std::string& cleanfile) {
    std::ifstream in(cleanfile);
    std::optional<Cell> found;
    std::string line;
    while (std::getline(in, line)) {
        std::size_t column = 0;
        for (std::size_t start = 0;; ++column) {
            const std::size_t end = line.find(',', start);
            if (end == std::string::npos) break;  // the label
            const std::string field = line.substr(start, end - start);
            if (!found || found->column == column) {
                if (!std::isfinite(std::strtod(field.c_str(), nullptr))) {
                    if (!found) found = Cell{column, 0};
                    ++found->count;
                }
            }
            start = end + 1;
        }
    }
    return found;
}

// The name of column `index` of the cleaned table.
std::string column_name(const DriverRun& run, std::size_t index) {
    if (index < run.processed_header.size()) return run.processed_header[index];
    return std::to_string(index);
}

// Whether most classes have fewer than three rows: too few to train on some and validate on others.
bool sparse_classes(const DriverRun& run, std::size_t& sparse) {
    if (!run.class_counts.is_dict()) return false;
    sparse = 0;
    for (const auto& [label, count] : run.class_counts.as_dict()) {
        if (count.is_int() && count.as_int() < 3) ++sparse;
    }
    return 2 * sparse > run.class_counts.as_dict().size();
}

}  // namespace

std::string inputs_text(const DriverRun& run) {
    std::string text;
    for (const std::string& name : run.inputfiles) text += (text.empty() ? "" : ", ") + name;
    return text;
}

void check_job(const DriverRun& run, std::string_view step) {
    const core::Value end = client::Meter::lastJob();
    if (!end.is_dict() || !end.get("failed").truthy()) return;
    // A job whose own wait saw Ctrl-C or SIGTERM first ended as failed: the interrupt ends the run.
    interrupts::check_interrupt();
    const std::string kind = end.get("kind").is_str() ? end.get("kind").as_str() : "";
    const std::string said = "Processing ended due to: " + (end.get("reason").is_str() ? end.get("reason").as_str() : "");
    const std::string failed = "Error: " + std::string(step) + " failed. ";
    if (kind == "MemoryError") {
        stop(core::exit_status::OUT_OF_MEMORY, "Error: " + std::string(step) + " ran out of memory. " + said, said);
    }
    if (run.csv_header.is_list() && run.csv_header.as_list().size() == 1) {
        stop(core::exit_status::NO_FEATURES,
             "Error: The table " + inputs_text(run) + " has one column: " + std::to_string(run.n_instances) +
                 " rows and 1 columns were read. " + std::string(ONE_COLUMN_ADVICE),
             said);
    }
    if (const std::optional<Cell> cell = non_finite_column(run.files.cleanfile)) {
        stop(core::exit_status::UNUSABLE_VALUES,
             "Error: Column " + core::py::repr_str(column_name(run, cell->column)) + " of " + inputs_text(run) +
                 " holds " + std::to_string(cell->count) +
                 " values that are not finite numbers (NaN, infinite, or too large for a float). Write a missing "
                 "value as an empty field instead.",
             said);
    }
    std::size_t sparse = 0;
    if (sparse_classes(run, sparse)) {
        stop(core::exit_status::WORK_FAILED,
             failed + std::to_string(sparse) + " of the " + std::to_string(run.class_counts.as_dict().size()) +
                 " classes have fewer than three rows, too few to train a model on some rows and validate it on "
                 "others. " +
                 said,
             said);
    }
    stop(core::exit_status::WORK_FAILED, failed + said, said);
}

}  // namespace quvenor::frontend::driver
