// The option checker: refuses option values and combinations a run cannot honour, recording every
// failure before the run ends with the status of the last one.
#pragma once

#include "frontend/options.hpp"

namespace quvenor::frontend::checker {

// Runs every rule in order. Returns true when the run may go on; otherwise throws
// ExitRequest(pending status). Only `forcemodel` may change ("QC" becomes "DT").
bool tovrel_argparse_checker(options::Args& args);

}  // namespace quvenor::frontend::checker
