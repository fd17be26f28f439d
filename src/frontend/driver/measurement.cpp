// Step not yet wired: ends the run with NotImplementedError.
#include "core/errors.hpp"
#include "frontend/driver/steps.hpp"

namespace quvenor::frontend::driver {

void split_and_measure(DriverRun&) { throw core::NotImplementedError("split_and_measure"); }

}  // namespace quvenor::frontend::driver
