/*
 * Loads the table as floats, counts its classes and draws random rows that stay within each
 * attribute's observed range. The class column is counted by class_count and left out by
 * random_rows.
 */
#include "backend/meters/random_rows.hpp"

#include <algorithm>
#include <cmath>
#include <set>

#include "backend/builders/builder_io.hpp"
#include "core/rng.hpp"

namespace quvenor::meters {

FloatTable load_float_table(const std::string& path) {
    const core::csv::Table table = builders::load_cleaned_table(path);
    FloatTable floats{table.rows, table.cols, {}};
    floats.data.reserve(table.data.size());
    for (double cell : table.data) floats.data.push_back(static_cast<float>(cell));
    return floats;
}

std::int64_t class_count(const FloatTable& table) {
    std::set<double> classes;
    // Truncation merges labels with the same whole part: 1.0 and 1.9 are one class.
    for (std::size_t r = 0; r < table.rows; ++r)
        classes.insert(std::trunc(static_cast<double>(table.data[r * table.cols + table.cols - 1])));
    return static_cast<std::int64_t>(classes.size());
}

std::vector<double> random_rows(const FloatTable& table) {
    const std::size_t d = table.attributes();
    std::vector<double> rows(RANDOM_ROWS * d);
    // Each column advances the shared generator by RANDOM_ROWS draws, so changing the column order
    // changes the values.
    for (std::size_t j = 0; j < d; ++j) {
        // Seeds the range from row 0, so the table must hold a row.
        float lo = table.data[j];
        float hi = table.data[j];
        for (std::size_t r = 0; r < table.rows; ++r) {
            lo = std::min(lo, table.data[r * table.cols + j]);
            hi = std::max(hi, table.data[r * table.cols + j]);
        }
        const std::vector<double> column =
            core::rng::global().uniform(static_cast<double>(lo), static_cast<double>(hi), RANDOM_ROWS);
        for (std::size_t i = 0; i < RANDOM_ROWS; ++i) rows[i * d + j] = column[i];
    }
    return rows;
}

}  // namespace quvenor::meters
