// The yes/no prompt of the driver.
#pragma once

#include <string>

namespace quvenor::frontend {

// With `override`: "y" (after printing prompt + " yes" unless `quiet`). When standard input is a
// terminal: the line typed after the prompt, without its line end, or "" when the input ends first
// (Ctrl-C runs the handler in force while it waits). Otherwise "n", after printing
// prompt + " no (specify --yes or run in an interactive terminal)" unless `quiet`.
std::string ask(const std::string& prompt, bool override, bool quiet);

}  // namespace quvenor::frontend
