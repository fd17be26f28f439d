// The switch of the tests that compare an output with its record in tests/fixtures: with
// QUVENOR_RECORD_OUTPUTS set, each writes the records of the cases it runs anew instead, and
// `git diff` shows what moved.
#pragma once

#include <cstdlib>

namespace quvenor::testing {

inline bool recording_outputs() { return std::getenv("QUVENOR_RECORD_OUTPUTS") != nullptr; }

}  // namespace quvenor::testing
