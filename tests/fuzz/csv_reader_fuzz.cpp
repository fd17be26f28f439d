// The CSV reader and the numeric table reader: rows read from any text are written by the CSV
// writer and read back unchanged; the table reader either reads a table or refuses the text.
#include <vector>

#include "core/csv.hpp"
#include "core/errors.hpp"
#include "fuzz_check.hpp"

namespace {

std::vector<std::vector<std::string>> read_rows(std::string text) {
    quvenor::core::csv::Reader reader = quvenor::core::csv::Reader::of_text(std::move(text));
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> row;
    while (reader.next(row)) rows.push_back(row);
    return rows;
}

std::string written(const std::vector<std::vector<std::string>>& rows) {
    std::string text;
    for (const auto& row : rows) quvenor::core::csv::append_row(text, row);
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quvenor;
    const std::string_view input = fuzz::text_of(data, size);
    try {
        const core::csv::Table table = core::csv::parse_table(input);
        if (table.data.size() != table.rows * table.cols) std::abort();
    } catch (const core::Error&) {
    }
    std::vector<std::vector<std::string>> rows;
    try {
        rows = read_rows(std::string(input));
    } catch (const core::Error&) {
        return 0;  // not UTF-8
    }
    const std::string text = written(rows);
    fuzz::check_equal(written(read_rows(text)), text, "csv write . read");
    return 0;
}
