// After a backend step: a job that failed ends the run there, with the cause the run's data shows
// where the driver can tell it, and otherwise with what the job said.
#pragma once

#include <string>
#include <string_view>

#include "frontend/driver/run_state.hpp"

namespace quvenor::frontend::driver {

// Asks the backend how its last job ended. A failed job stops the run (critical message, then the
// exit request) with, in this order:
// - 53 when the job ran out of memory;
// - 51 for a table of one column (its fields may be separated by ';' or tabs);
// - 54 when an attribute of the cleaned table holds values that are not finite numbers, naming
//   the column and how to write a missing value;
// - 999 otherwise, with "<step> failed" and what the job said ("Processing ended due to: ..."),
//   saying so when most classes have fewer than three rows.
// The job's own text is attached to the message in every case. A job that has not ended (Ctrl-C
// ended the wait) or that succeeded changes nothing.
void check_job(const DriverRun& run, std::string_view step);

// The run's input files as the user named them, joined by ", ".
std::string inputs_text(const DriverRun& run);

// What the run says of a table that it reads as one column.
inline constexpr std::string_view ONE_COLUMN_ADVICE =
    "Its fields may be separated by ';' or tabs; quvenor reads fields separated by commas.";

}  // namespace quvenor::frontend::driver
