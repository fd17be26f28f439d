// The account command word: the run's first input word as Python's str.upper() gives it, for the
// comparison with the five account commands.
#pragma once

#include <string>

#include "frontend/args_table.hpp"

namespace quvenor::frontend::driver {

// The first input word upper-cased. Only ASCII letters and the two letters whose capitals are
// ASCII (dotless i and long s) are mapped: no other character upper-cases into a command word.
std::string command_word(const options::TableOptions& args);

}  // namespace quvenor::frontend::driver
