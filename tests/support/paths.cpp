/*
 * Holds the folders from the build's macros as strings made on first call, so initializers in
 * other files can use them safely.
 */
#include "support/paths.hpp"

namespace quvenor::testing {

const std::string& source_dir() {
    static const std::string dir = QUVENOR_SOURCE_DIR;
    return dir;
}

const std::string& build_dir() {
    static const std::string dir = QUVENOR_BUILD_DIR;
    return dir;
}

const std::string& fixtures_dir() {
    static const std::string dir = source_dir() + "/tests/fixtures";
    return dir;
}

}  // namespace quvenor::testing
