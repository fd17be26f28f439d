// The whole of one quvenor process, shared by the program and its test host: start-up, the run
// wrapper around the driver, then the exit hooks.
#pragma once

#include <string>
#include <vector>

#include "frontend/driver/run_state.hpp"

namespace quvenor::frontend::driver {

// Runs the compiler on `words` (the words after the program name) with the machine's answers
// `platform`, and returns the process status: Ctrl-C handling, the debug log and the front end's
// start-up, the run wrapped by the run report, and the registered exit hooks, called whatever
// ended the run. A run that ends normally ends with the exit status its run report recorded (0
// when none).
int run_program(const std::vector<std::string>& words, const Platform& platform);

}  // namespace quvenor::frontend::driver
