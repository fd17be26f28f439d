// The option of the bias measurement, a group of Args (frontend/args.hpp) of its own: the final
// step that measures bias alone reads it (through DriverRun::group), so that a member added here
// recompiles that step, its test and the few files that see the whole.
#pragma once

namespace quvenor::frontend::options {

struct BiasOptions {
    bool biasmeter = false;

    bool operator==(const BiasOptions&) const = default;
};

}  // namespace quvenor::frontend::options
