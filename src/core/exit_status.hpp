// How a program's main turns the way its work ended into the process status.
#pragma once

#include <exception>
#include <string_view>

namespace quvenor::core::exit_status {

// The process status for what left the program's work: 0 for a normal end (a null `ending`), S
// for an ExitRequest(S) (kept modulo 256, as the system keeps it: -3 gives 253), 130 for an
// Interrupted, and 1 for any other failure, which is first reported on standard error as
// "<program>: <Kind>: <text>".
int from_ending(std::string_view program, const std::exception_ptr& ending);

}  // namespace quvenor::core::exit_status
