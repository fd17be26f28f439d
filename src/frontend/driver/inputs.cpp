// Step not yet wired: ends the run with NotImplementedError.
#include "core/errors.hpp"
#include "frontend/driver/steps.hpp"

namespace quvenor::frontend::driver {

void retrieve_inputs(DriverRun&) { throw core::NotImplementedError("retrieve_inputs"); }

}  // namespace quvenor::frontend::driver
