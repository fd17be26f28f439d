// The full version text of a running program, looked up where the build left it.
#pragma once

#include <optional>
#include <string>

namespace quvenor::version {

// The compiled-in text `embedded` unchanged when there is one. Otherwise the content of the
// version text file `txt_path`, trimmed (info record "version is <content>"); when no regular file
// is there, the value of the line ZMK_FULL_VERSION = "..." of the generated module `fallback_path`.
// When the file read cannot be had: "unknown-unidentified" and the error record
// "<path> not available" with the failure attached.
std::string get_version_from(const std::optional<std::string>& embedded, const std::string& txt_path,
                             const std::string& fallback_path);

}  // namespace quvenor::version
