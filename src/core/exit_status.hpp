// The exit statuses of quvenor, each a named constant of the table exit_statuses.def, and how a
// program's main turns the way its work ended into the process status. The build writes the
// constants' declarations from the table into core/exit_status_names.hpp, which changes only when
// a name comes or goes, and their numbers into one source of its own, which alone recompiles when
// a number changes. The table's other columns are read only by the tests that hold it to the code
// and to docs/statuses.md.
#pragma once

#include <exception>
#include <string_view>

#include "core/exit_status_names.hpp"

namespace quvenor::core::exit_status {

// The process status for what left the program's work: 0 for a normal end (a null `ending`), S
// for an ExitRequest(S) (kept modulo 256, as the system keeps it: -3 gives 253), 130 for an
// Interrupted, and 1 for any other failure, which is first reported on standard error as
// "<program>: <Kind>: <text>".
int from_ending(std::string_view program, const std::exception_ptr& ending);

}  // namespace quvenor::core::exit_status
