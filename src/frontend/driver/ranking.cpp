// Step not yet wired: ends the run with NotImplementedError.
#include "core/errors.hpp"
#include "frontend/driver/steps.hpp"

namespace quvenor::frontend::driver {

void rank_attributes(DriverRun&) { throw core::NotImplementedError("rank_attributes"); }

}  // namespace quvenor::frontend::driver
