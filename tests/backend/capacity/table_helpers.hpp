// Small tables for the capacity tests.
#pragma once

#include <initializer_list>
#include <vector>

#include "core/csv.hpp"
#include "core/value.hpp"

namespace quvenor::capacity::testing {

// Rows are stored one after another in data, and cols takes the width of the latest row, so all
// rows must be equally long for a lookup by row and column to hold. No rows leave the table empty.
inline core::csv::Table table(std::initializer_list<std::initializer_list<double>> rows) {
    core::csv::Table t;
    for (const auto& row : rows) {
        t.cols = row.size();
        t.data.insert(t.data.end(), row.begin(), row.end());
        ++t.rows;
    }
    return t;
}

// A table from a JSON-style list of rows.
inline core::csv::Table table(const core::Value& rows) {
    core::csv::Table t;
    for (const auto& row : rows.as_list()) {
        t.cols = row.size();
        for (const auto& x : row.as_list()) t.data.push_back(x.as_float());
        ++t.rows;
    }
    return t;
}

// Copies one column out of the row-by-row storage; c must be below t.cols.
inline std::vector<double> column(const core::csv::Table& t, std::size_t c) {
    std::vector<double> out;
    for (std::size_t r = 0; r < t.rows; ++r) out.push_back(t.at(r, c));
    return out;
}

}  // namespace quvenor::capacity::testing
