// Step not yet wired: ends the run with NotImplementedError.
#include "core/errors.hpp"
#include "frontend/driver/steps.hpp"

namespace quvenor::frontend::driver {

void settle_model_kind(DriverRun&) { throw core::NotImplementedError("settle_model_kind"); }

}  // namespace quvenor::frontend::driver
