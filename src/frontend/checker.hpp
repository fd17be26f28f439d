// The option checker: refuses option values and combinations a run cannot honour, recording every
// failure before the run ends with the status of the last one.
#pragma once

#include <functional>

#include "frontend/options.hpp"
#include "frontend/probes.hpp"

namespace quvenor::frontend::checker {

// Runs every rule in order, the options' own checks (on their entries) at their places among the
// rules that tie options together and to the machine. Returns true when the run may go on; otherwise throws
// ExitRequest(pending status). Only `forcemodel` may change ("QC" becomes "DT"). `canExe` answers
// whether the packager is available (the machine's answer unless a caller gives its own).
bool tovrel_argparse_checker(options::Args& args, const std::function<bool()>& canExe = probes::canExe);

}  // namespace quvenor::frontend::checker
