// Runs Debian's python3 as a test oracle.
#pragma once

#include <string>

namespace quvenor::testing {

// Runs `python3 -c script` with `input` on standard input and returns its standard output.
// A failing script fails the calling test (its stderr is shown).
std::string python(const std::string& script, const std::string& input = "");

}  // namespace quvenor::testing
