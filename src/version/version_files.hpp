// The three version files of the build: the version text file, the generated version module and
// the environment file, written by the version tool into one folder.
#pragma once

#include <string>

#include "version/zmk_version.hpp"

namespace quvenor::version {

inline constexpr const char* zmk_version_filename = "zmk_version.txt";
inline constexpr const char* version_filename = "version.py";
inline constexpr const char* env_filename = "version.env";

// Writes zmk_version.txt, version.py and version.env into `folder`, in that order, each replaced
// whole. A version text that is not UTF-8 or holds a control character is a ValueError raised
// before any file is touched; in version.py '"' and '\' are escaped.
void write_version_files(ZmkVersion& version, const std::string& folder);

}  // namespace quvenor::version
