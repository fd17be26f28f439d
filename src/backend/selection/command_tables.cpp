/*
 * Loads a table and refuses one too small to work on, counts its distinct classes and frames a
 * command's log with banners. The size check guarantees callers at least one attribute beside the
 * label.
 */
#include "backend/selection/command_tables.hpp"

#include <cmath>
#include <set>

#include "backend/capacity/labels.hpp"
#include "core/errors.hpp"
#include "core/log.hpp"

namespace quvenor::selection {

namespace {
constexpr std::size_t PAD_LENGTH = 100;
}

core::csv::Table read_cleaned_table(const std::string& path) {
    core::csv::Table table = core::csv::load_table(path);
    if (table.rows < 2 || table.cols < 2) {
        throw core::ValueError("the table in " + path + " has " + std::to_string(table.rows) + " rows and " +
                               std::to_string(table.cols) + " columns; at least 2 rows and 2 columns are needed");
    }
    return table;
}

int count_classes(const core::csv::Table& table) {
    std::set<double> classes;
    for (double label : capacity::label_column(table)) {
        // Checked before the insert, because a NaN would break the ordering that the set relies
        // on.
        if (std::isnan(label)) throw core::ValueError("cannot convert float NaN to integer");
        if (std::isinf(label)) throw core::OverflowError("cannot convert float infinity to integer");
        // Labels 0.2, -0.7, 1.0 and 1.9 make two classes, 0 and 1. Adding 0.0 turns the negative
        // zero from -0.7 into a plain zero.
        classes.insert(std::trunc(label) + 0.0);
    }
    return static_cast<int>(classes.size());
}

void log_banner(const std::string& text, bool leading_line_end) {
    auto& log = core::log::root();
    if (leading_line_end) log.info("\n");
    log.info(std::string(PAD_LENGTH, '#'));
    log.info(std::string(PAD_LENGTH / 2, ' ') + text);
    log.info(std::string(PAD_LENGTH, '#'));
}

}  // namespace quvenor::selection
