// The folders the tests find their programs and data in: this checkout and its build folder.
// They are compiled into one file of the test support alone, so that every other test file
// compiles to the same object in any checkout folder and the compiler cache serves a clone.
#pragma once

#include <string>

namespace quvenor::testing {

const std::string& source_dir();    // the checkout
const std::string& build_dir();     // the build folder; the programs lie at its top
const std::string& fixtures_dir();  // tests/fixtures of the checkout

}  // namespace quvenor::testing
