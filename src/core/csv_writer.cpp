// Rows in the form of Python's csv.writer with the default dialect (minimal quoting).
#include "core/csv.hpp"

namespace quvenor::core::csv {
namespace {

// U+FEFF in UTF-8: at the start of a text a reader takes it for a byte-order mark and drops it.
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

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
        // A row's first field may open the file, where a leading U+FEFF would be read as a mark.
        const bool mark_first = first && field.starts_with(kByteOrderMark);
        first = false;
        if (!mark_first && field.find_first_of(",\"\r\n") == std::string::npos) {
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
