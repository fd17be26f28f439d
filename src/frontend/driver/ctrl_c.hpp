// Ctrl-C inside a step: the signal only ends the interruptible wait it arrives in, with the
// interrupt still pending; the handler in force (ctrlchandler, ctrlchandler2) acts once the
// interrupt reaches the step.
#pragma once

#include "core/errors.hpp"
#include "frontend/interrupts.hpp"

namespace quvenor::frontend::driver {

// Runs `work`; an interrupt escaping it is handed to the handler in force, which removes the
// run's temporary files, records its critical message and ends or unwinds the run.
template <class Work>
void acting_on_ctrl_c(Work&& work) {
    try {
        work();
    } catch (const core::Interrupted&) {
        interrupts::check_interrupt();
        throw;
    }
}

}  // namespace quvenor::frontend::driver
