// What the run says of an input table whose bytes are not UTF-8: the decoder's text, the file,
// the line and the iconv command that converts the file.
#pragma once

#include <exception>
#include <string>

#include "core/errors.hpp"

namespace quvenor::frontend::driver {

// The message of `failure` ("Error: " and its text, `info`) met while reading `file`. A
// csv::DecodeError that knows its line adds the file, the line and how to save the file as UTF-8:
// from UTF-16 when the file opens with a UTF-16 byte-order mark (a spreadsheet's "Unicode" CSV),
// else from Latin-1.
std::string failure_message(const std::exception& failure, const core::ErrorInfo& info, const std::string& file);

}  // namespace quvenor::frontend::driver
