// Step not yet wired: ends the run with NotImplementedError.
#include "core/errors.hpp"
#include "frontend/driver/steps.hpp"

namespace quvenor::frontend::driver {

void check_classes(DriverRun&) { throw core::NotImplementedError("check_classes"); }

}  // namespace quvenor::frontend::driver
