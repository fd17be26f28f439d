// The class checks of a freshly cleaned table, and the refusal of a manual class mapping. Both
// run inside the cleaning step (cleaning_step.cpp); the class mapping record is check_classes.
#pragma once

#include "frontend/driver/run_state.hpp"

namespace quvenor::frontend::driver {

// Fewer than two classes (67), classes of a single row the user does not accept (59) and labels
// to drop that the data lacks (68) stop the run; otherwise the input header, the processed
// header and the column index map go into the run report.
void run_class_checks(DriverRun& run);

// A -cm mapping cannot apply once the cleaner has numbered the labels itself: a ValueError.
void refuse_manual_mapping(const DriverRun& run);

}  // namespace quvenor::frontend::driver
