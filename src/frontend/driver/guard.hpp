// The guard around the run's main work, from the attribute ranking to the packaging: ordinary
// failures become status 999, and the run's temporary files go on every way out.
#pragma once

#include <functional>

#include "frontend/driver/run_state.hpp"

namespace quvenor::frontend::driver {

inline constexpr int FAILURE_STATUS = 999;

// Runs `work`. A std::exception leaving it records critical 999 "Error <text>" with the failure
// attached and becomes ExitRequest(999); exit requests and interrupts pass unchanged. However
// `work` ends, the cleaned table, the stub and (when this run wrote it) "mergedfiles.csv" are then
// removed where they exist; a removal that fails raises its OS error in place of that ending.
void guarded(const DriverRun& run, const std::function<void()>& work);

}  // namespace quvenor::frontend::driver
