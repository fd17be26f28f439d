// The running program's full version text ("v1.006-19-prod" for a release build).
#pragma once

#include <string>

namespace quvenor::version {

// The version compiled in at build time; in a build without it (QUVENOR_EMBED_VERSION off), the
// zmk_version.txt beside the program, else bin/version.py of the working folder, else
// "unknown-unidentified".
std::string get_version();

}  // namespace quvenor::version
