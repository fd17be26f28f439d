// The hooks a run leaves for the end of the process (the release of its backend session), run by
// the program's main once the run wrapper has finished.
#pragma once

#include <functional>
#include <string>

namespace quvenor::frontend::driver::exit_hooks {

// Adds a hook; hooks run in the reverse order of their registration.
void add(std::function<void()> hook);

// Runs and forgets every registered hook. A hook's failure is written to the debug log and does
// not stop the others.
void run_all();

}  // namespace quvenor::frontend::driver::exit_hooks
