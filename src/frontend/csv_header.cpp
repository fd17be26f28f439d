/*
 * Reads the first row of a table and returns it as a list of names or, for a headerless table, of
 * positions.
 */
#include "frontend/csv_header.hpp"

#include <vector>

#include "core/csv.hpp"
#include "core/errors.hpp"

namespace quvenor::frontend::csv_header {

std::optional<core::Value> get_csv_file_header(const std::string& input_file, bool is_headerless) {
    // Only the first row is decoded: a flaw further on is the cleaner's to meet.
    auto reader = core::csv::Reader::open(input_file, core::csv::Reader::Decoding::as_needed);
    std::vector<std::string> row;
    const bool found = reader.next(row);
    // Runs before the row is used, so an unclosed quote raises instead of passing as a column
    // name.
    reader.check_quotes_closed();
    core::List header;
    if (is_headerless) {
        if (!found) throw core::StopIteration("");
        for (std::size_t i = 0; i < row.size(); ++i) header.emplace_back(i);
        return core::Value(header);
    }
    if (!found) return std::nullopt;
    // The reader goes along because the first row of data decides which empty end names are
    // dropped.
    core::csv::drop_unnamed_end(row, reader);
    for (auto& name : row) header.emplace_back(std::move(name));
    return core::Value(header);
}

}  // namespace quvenor::frontend::csv_header
