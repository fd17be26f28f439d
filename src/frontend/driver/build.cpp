// Step not yet wired: ends the run with NotImplementedError.
#include "core/errors.hpp"
#include "frontend/driver/steps.hpp"

namespace quvenor::frontend::driver {

void build_model(DriverRun&) { throw core::NotImplementedError("build_model"); }

}  // namespace quvenor::frontend::driver
