// What the run says of an input table that it cannot read as CSV text: bytes that are not UTF-8
// (the decoder's text, the file, the line and the iconv command that converts the file), a
// compressed file, a workbook, a document or a program under a table's name, UTF-16 or UTF-32 text
// without a byte-order mark, and a quote that never closes.
#pragma once

#include <exception>
#include <optional>
#include <string>

#include "core/errors.hpp"

namespace quvenor::frontend::driver {

// The message of `failure` ("Error: " and its text, `info`) met while reading `file`. A
// csv::DecodeError that knows its line adds the file, the line and how to save the file as UTF-8:
// from UTF-16 or UTF-32 when the file opens with such a byte-order mark (a spreadsheet's "Unicode"
// CSV), else from Windows-1252 where its bytes that are no UTF-8 hold one of that code page's
// characters of 0x80..0x9F, or from Latin-1. A csv::Error met in a quoted field adds the file and the line of the quote
// that opens it, and how to close or double it.
std::string failure_message(const std::exception& failure, const core::ErrorInfo& info, const std::string& file);

// When `file` opens with the bytes of a compressed file (gzip, bzip2, xz, zstd), an archive or
// document (ZIP: an .xlsx or .ods workbook; an older Office document; PDF) or a program (ELF), or
// with UTF-16 or UTF-32 text without a byte-order mark (told by the NULs of its first line), the
// message that says what it is and how to make a table of it, with the iconv name of the encoding
// where converting helps; no CSV text can be read from such a file as it stands, and Latin-1 or
// Windows-1252 advice would make garbage of it.
std::optional<std::string> not_a_table(const std::string& file);

}  // namespace quvenor::frontend::driver
