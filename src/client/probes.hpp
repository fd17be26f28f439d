// What the machine offers a local run: whether the configured Python interpreter runs a piece of
// code, whether it has numpy, and whether it has the package installer.
#pragma once

#include <chrono>
#include <string>

namespace quvenor::client::probes {

// The interpreter of the build setting QUVENOR_PYTHON, searched on PATH.
const char* python_interpreter();

// True when `python -c code` exits with status 0 within `time_limit`. The child gets no shell, a
// closed standard input and discarded output; Ctrl-C ends the wait with core::Interrupted. An
// interpreter that cannot be started, a failure, a signal or a passed time limit give false.
inline constexpr std::chrono::seconds PYTHON_TIME_LIMIT{60};
bool python_runs(const std::string& code, std::chrono::milliseconds time_limit = PYTHON_TIME_LIMIT);

// Starts `python -c code` now, beside this process, so that the next python_runs(code) with the
// default time limit takes its answer instead of asking again (core::process::prefetch). The
// answer is taken, and its records written, where it is asked for.
void start_python(const std::string& code);
// The same for the question of numpy_loads().
void start_numpy();

// Whether `python -c code` imports what it names: true when it exits with status 0 (within the
// default time limit), false when there is no interpreter, or when it fails saying nothing or
// with an ImportError (ModuleNotFoundError included). A question that could not be answered is
// a failure naming it: an OSError when the interpreter could not be started (too many open
// files, no memory), a TimeoutError past the limit, a RuntimeError for a signal or another
// failure of the interpreter (its last line of error output).
bool python_imports(const std::string& code);

// python_imports("import numpy"). Each interpreter is asked once per process, so a run asks
// once however many of its steps want to know: later calls give the first answer. Ctrl-C during
// the question passes through as core::Interrupted and leaves nothing remembered, and so does a
// failed question.
bool numpy_loads();

// `python -m pip --version` exits with status 0.
bool hasPIP();

}  // namespace quvenor::client::probes
