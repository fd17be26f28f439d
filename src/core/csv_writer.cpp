// Rows in the form of Python's csv.writer with the default dialect (minimal quoting).
#include "core/csv.hpp"

namespace quvenor::core::csv {

void append_row(std::string& out, std::span<const std::string> fields) {
    // A lone empty field would make an empty line, which reads back as a row of no fields.
    if (fields.size() == 1 && fields[0].empty()) {
        out += "\"\"\r\n";
        return;
    }
    bool first = true;
    for (const std::string& field : fields) {
        if (!first) out += ',';
        first = false;
        if (field.find_first_of(",\"\r\n") == std::string::npos) {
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
