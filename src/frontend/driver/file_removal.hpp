// Removal of the run's own files in the current folder.
#pragma once

#include <string>

namespace quvenor::frontend::driver {

// Removes `name` when it exists (os.path.exists, links followed, then os.remove). A failing
// removal raises its OS error in Python's words, naming `name`.
void remove_if_present(const std::string& name);

}  // namespace quvenor::frontend::driver
