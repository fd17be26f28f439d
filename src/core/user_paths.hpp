// Where the user and the running program live: the home folder and the program's own folder.
#pragma once

#include <optional>
#include <string>

namespace quvenor::core::files {

// The user's home folder as os.path.expanduser("~") finds it: $HOME when set (even empty), else
// the account database's entry of the user; nullopt when neither names one.
std::optional<std::string> home_folder();

// The folder that holds the running program (/proc/self/exe). An OSError when the link cannot be
// read.
std::string executable_dir();

}  // namespace quvenor::core::files
