// One run of the compiler, from the command line's words to the validated predictor.
#pragma once

#include <string>
#include <vector>

#include "frontend/driver/run_state.hpp"

namespace quvenor::frontend::driver {

// `args`: the words after the program name, recorded as the run's command; `start`: what the
// front end's start-up fixed for the run.
void main(const std::vector<std::string>& args, const Platform& platform, const boot::StartUp& start);

}  // namespace quvenor::frontend::driver
