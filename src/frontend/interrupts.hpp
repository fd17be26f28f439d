// What Ctrl-C does to a run, by phase: before the backend connection it simply unwinds
// (Interrupted); `ctrlchandler` removes the run's temporary files and ends the run with -3;
// `ctrlchandler2`, in force during a rigorous build, removes the stub and interrupts the training.
// SIGTERM (a scheduler's or service manager's stop) ends the run as `ctrlchandler` does, in
// every phase that has a handler, with the status 143 that the process then ends with by the
// signal itself. The signal only sets core's interrupt flag; the action runs here, on the main
// thread.
#pragma once

#include "frontend/run_files.hpp"

namespace quvenor::frontend::interrupts {

inline constexpr const char* ABORTING = "CTRL-C: aborting.";
inline constexpr const char* INTERRUPT_TRAINING = "CTRL-C: interrupt training.";
inline constexpr const char* TERMINATING = "SIGTERM: aborting.";

// Each handler removes the files named in `files`, the run's temporary files.
void install_ctrlchandler(const RunFiles& files);
void install_ctrlchandler2(const RunFiles& files);

// At a safe point or after an interruptible wait: when Ctrl-C or SIGTERM is pending, runs the
// action of the handler in force (a failing deletion raises its OS error and records nothing).
// Once a run ends by `ctrlchandler`, a further Ctrl-C only raises Interrupted.
void check_interrupt();

// Back to the start of a process: no handler, nothing acted on (tests).
void reset();

}  // namespace quvenor::frontend::interrupts
