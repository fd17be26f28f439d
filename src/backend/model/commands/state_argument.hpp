// The parser items that the commands reading a state file share.
#pragma once

#include "core/args.hpp"

namespace quvenor::model {

inline constexpr const char* STATE_COMMAND_DESCRIPTION =
    "Convert Your Compiled .okt File to a Python Executable For Prediction";

inline core::args::Argument state_argument() {
    return {.flags = {"OKTSTATENAME"}, .help = "Compiled Ostrelle Experiment(input <experiment_name>.okt)"};
}

}  // namespace quvenor::model
