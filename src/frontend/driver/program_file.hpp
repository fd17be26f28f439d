// Writing a generated program file.
#pragma once

#include <string>
#include <string_view>

namespace quvenor::frontend::driver {

// Replaces `path` whole by `text` and one line break: the bytes go to a temporary file in the
// same folder that is renamed into place, so a failure leaves no partial or empty program and
// an existing file unchanged. The file gets the bits of a newly created file, 0666 less the
// umask. Failures are OSErrors in the words of Python's open(path, "w"), e.g.
// "[Errno 2] No such file or directory: 'nodir/a.py'".
void write_program_file(const std::string& path, std::string_view text);

}  // namespace quvenor::frontend::driver
