// Step not yet wired: ends the run with NotImplementedError.
#include "core/errors.hpp"
#include "frontend/driver/steps.hpp"

namespace quvenor::frontend::driver {

void measurement_notes(DriverRun&) { throw core::NotImplementedError("measurement_notes"); }

}  // namespace quvenor::frontend::driver
