// Field access into a CSV row as Python indexes a list, and the rows that hold no data.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "core/errors.hpp"

namespace quvenor::cleaning {

[[noreturn, gnu::cold]] inline void field_index_out_of_range() {
    throw core::IndexError("list index out of range");
}

// row[index], a negative index counting from the end; IndexError "list index out of range".
template <typename Field>
inline const Field& field_at(const std::vector<Field>& row, std::int64_t index) {
    const auto size = static_cast<std::int64_t>(row.size());
    if (index < 0) index += size;
    if (index < 0 || index >= size) field_index_out_of_range();
    return row[static_cast<std::size_t>(index)];
}

// A row of no fields, or whose every field is empty (a spreadsheet's empty row, ",,,,"), or of
// one form feed alone (the page break that xls2csv writes after each sheet, the last line of its
// output): read as an empty line.
template <typename Field>
inline bool is_blank_row(const std::vector<Field>& row) {
    if (row.size() == 1 && row.front() == "\f") return true;
    return std::all_of(row.begin(), row.end(), [](const Field& field) { return field.empty(); });
}

}  // namespace quvenor::cleaning
