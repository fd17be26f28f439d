// What the run says of an input table that it cannot read as CSV text: bytes that are not UTF-8
// (the decoder's text, the file, the line and the iconv command that converts the file), a
// compressed file or a workbook under a table's name, and a quote that never closes.
#pragma once

#include <exception>
#include <optional>
#include <string>

#include "core/errors.hpp"

namespace quvenor::frontend::driver {

// The message of `failure` ("Error: " and its text, `info`) met while reading `file`. A
// csv::DecodeError that knows its line adds the file, the line and how to save the file as UTF-8:
// from UTF-16 when the file opens with a UTF-16 byte-order mark (a spreadsheet's "Unicode" CSV),
// else from Latin-1. A csv::Error met in a quoted field adds the file and the line of the quote
// that opens it, and how to close or double it.
std::string failure_message(const std::exception& failure, const core::ErrorInfo& info, const std::string& file);

// When `file` opens with the bytes of a gzip file (1f 8b) or of a ZIP archive (50 4b 03 04: an
// .xlsx or .ods workbook), the message that says what it is and how to make a table of it; no
// text can be read from such a file, and Latin-1 advice would make garbage of it.
std::optional<std::string> not_a_table(const std::string& file);

}  // namespace quvenor::frontend::driver
