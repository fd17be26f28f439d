// Step not yet wired: ends the run with NotImplementedError.
#include "core/errors.hpp"
#include "frontend/driver/steps.hpp"

namespace quvenor::frontend::driver {

void settle_output(DriverRun&) { throw core::NotImplementedError("settle_output"); }

}  // namespace quvenor::frontend::driver
