// The exit statuses of quvenor, each a named constant of the table exit_statuses.def, and how a
// program's main turns the way its work ended into the process status. The build defines the
// constants, with their numbers, in one source of its own that it writes from the table; a file
// declares the ones it names, at file scope:
//     QUVENOR_EXIT_STATUSES(MAGIC, USAGE)
// so that a new line of the table recompiles that source and the files that name it, and an edited
// number that source alone. A name the table lacks fails the link that needs it, naming it. The
// table's other columns are read only by the tests that hold it to the code and to
// docs/statuses.md.
#pragma once

#include <exception>
#include <string_view>

#define QUVENOR_EXIT_STATUSES(...)         \
    namespace quvenor::core::exit_status { \
    extern const int __VA_ARGS__;          \
    }

namespace quvenor::core::exit_status {

// The process status for what left the program's work: 0 for a normal end (a null `ending`), S
// for an ExitRequest(S) (kept modulo 256, as the system keeps it: -3 gives 253), 130 for an
// Interrupted, and 1 for any other failure, which is first reported on standard error as
// "<program>: <Kind>: <text>".
int from_ending(std::string_view program, const std::exception_ptr& ending);

}  // namespace quvenor::core::exit_status
