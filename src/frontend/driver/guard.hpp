// The guards around the run's work: from the column selection to the model kind the run's
// temporary files go on every way out but one, and from the attribute ranking to the packaging
// ordinary failures become status 999 and the run's temporary files go on every way out.
#pragma once

#include <functional>

#include "frontend/driver/run_state.hpp"

namespace quvenor::frontend::driver {

// Runs `work`. A std::exception leaving it records critical 999 "Error <text>" with the failure
// attached and becomes ExitRequest(999); exit requests and interrupts pass unchanged. However
// `work` ends, the cleaned table, the stub and (when this run wrote it) "mergedfiles.csv" are then
// removed where they exist; a removal that fails raises its OS error in place of that ending.
void guarded(const DriverRun& run, const std::function<void()>& work);

// Runs `work`, the steps from the column selection to the model kind. When it ends the run, the
// cleaned table and (when this run wrote it) "mergedfiles.csv" are removed where they exist, but
// the clean-only stop keeps the cleaned table, its product; a removal that fails is recorded as
// a warning and the ending stays as it was. When `work` returns, the files stay for the steps
// after it.
void removing_inputs_on_stop(const DriverRun& run, const std::function<void()>& work);

}  // namespace quvenor::frontend::driver
