// Standard output and standard error as every program writes them: through C's stdout and
// stderr, as the standard buffers do (so that C++ and C writers keep their order), but keeping the
// cause of the first write that failed, so that a program can tell at its end that output was lost
// and why: on a full disk the caller must not be told that all went well.
#pragma once

#include <functional>
#include <ostream>
#include <string_view>

namespace quvenor::core::standard_streams {

// Puts std::cout and std::cerr on such buffers. Idempotent; first thing in main.
void watch();

// The process's standard output itself, whichever buffer std::cout has been given: for text
// that belongs to the process's output, not to what the code has made of std::cout. Its writes
// go through C's stdout, and a failed one counts for check() and finish() as one of std::cout's.
std::ostream& process_output();

// Flushes `stream`; when a write to it has failed, throws the OSError of the cause, as in
// "[Errno 28] No space left on device: '<stdout>'", once: the failure then counts as reported.
// A command whose result goes to a stream calls it once the result is written, so that lost
// output is the command's failure. Streams other than the two watched ones pass.
void check(std::ostream& stream);

// The status the program ends with: flushes standard output, standard error and every C stream.
// When a write to standard output or standard error failed and check() did not report it, the
// cause goes to standard error as one line, "<program>: OSError: <text>", and a status of 0
// becomes 1.
int finish(std::string_view program, int status) noexcept;

// The whole of a main: watch(), the body, then finish() with the body's status. A write past the
// file-size limit (ulimit -f) then fails with its OS error, "[Errno 27] File too large", as in
// Python, instead of ending the process by SIGXFSZ: each writer's failure handling removes what
// it had begun.
int run_main(std::string_view program, const std::function<int()>& body);

}  // namespace quvenor::core::standard_streams
