// Step not yet wired: ends the run with NotImplementedError.
#include "core/errors.hpp"
#include "frontend/driver/steps.hpp"

namespace quvenor::frontend::driver {

void network_stops(DriverRun&) { throw core::NotImplementedError("network_stops"); }

}  // namespace quvenor::frontend::driver
