// Step not yet wired: ends the run with NotImplementedError.
#include "core/errors.hpp"
#include "frontend/driver/steps.hpp"

namespace quvenor::frontend::driver {

void subsample_and_clean(DriverRun&) { throw core::NotImplementedError("subsample_and_clean"); }

}  // namespace quvenor::frontend::driver
