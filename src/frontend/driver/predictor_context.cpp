// Step not yet wired: ends the run with NotImplementedError.
#include "core/errors.hpp"
#include "frontend/driver/steps.hpp"

namespace quvenor::frontend::driver {

void model_info_and_context(DriverRun&) { throw core::NotImplementedError("model_info_and_context"); }

}  // namespace quvenor::frontend::driver
