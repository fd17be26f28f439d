// Step not yet wired: ends the run with NotImplementedError.
#include "core/errors.hpp"
#include "frontend/driver/steps.hpp"

namespace quvenor::frontend::driver {

void connect_backend(DriverRun&) { throw core::NotImplementedError("connect_backend"); }

}  // namespace quvenor::frontend::driver
