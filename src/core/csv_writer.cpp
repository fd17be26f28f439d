// Rows in the form of Python's csv.writer with the default dialect (minimal quoting).
#include <span>
#include <string>
#include <string_view>

#include "core/csv.hpp"

namespace quvenor::core::csv {
namespace {

// U+FEFF in UTF-8: at the start of a text a reader takes it for a byte-order mark and drops it.
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Whether a row's first field must be quoted although it holds nothing csv.writer quotes: written
// first in a file, a leading U+FEFF would be read as a mark, and the row "sep=", "" would be the
// line "sep=," that a reader skips as a spreadsheet's note of its separator.
bool guarded_first(std::string_view field, std::span<const std::string> fields) {
    return field.starts_with(kByteOrderMark) || (fields.size() == 2 && field == "sep=" && fields[1].empty());
}

}  // namespace

void append_row(std::string& out, std::span<const std::string> fields) {
    // A lone empty field would make an empty line, which reads back as a row of no fields.
    if (fields.size() == 1 && fields[0].empty()) {
        out += "\"\"\r\n";
        return;
    }
    bool first = true;
    for (const std::string& field : fields) {
        if (!first) out += ',';
        const bool guarded = first && guarded_first(field, fields);
        first = false;
        if (!guarded && field.find_first_of(",\"\r\n") == std::string::npos) {
            out += field;
            continue;
        }
        out += '"';
        for (const char c : field) {
            if (c == '"') out += '"';
            out += c;
        }
        out += '"';
    }
    out += "\r\n";
}

void Writer::write_row(std::span<const std::string> fields) {
    row_.clear();
    append_row(row_, fields);
    file_.write(row_);
}

}  // namespace quvenor::core::csv
