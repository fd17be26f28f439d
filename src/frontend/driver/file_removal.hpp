// Removal of the run's own files in the current folder.
#pragma once

#include <string>

namespace quvenor::frontend::driver {

// Removes `name` when it exists (os.path.exists, links followed, then os.remove). A failing
// removal raises its OS error in Python's words, naming `name`.
void remove_if_present(const std::string& name);

// remove_if_present(name), for a run that is ending or going on anyway: a removal that fails is
// recorded as the warning "Exception encountered while cleaning tmp file <name>" instead.
void remove_leftover(const std::string& name);

}  // namespace quvenor::frontend::driver
