#include "frontend/interrupts.hpp"

#include <signal.h>

#include <cerrno>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "core/errors.hpp"
#include "core/interrupt.hpp"
#include "frontend/zmk_state.hpp"
#include "runreport/messages.hpp"

namespace quvenor::frontend::interrupts {

namespace {

enum class Mode { None, Abort, InterruptTraining };

Mode mode = Mode::None;
bool aborting = false;  // ctrlchandler has acted: the run already unwinds

void remove_entry(const std::string& name) {
    struct stat entry{};
    if (::lstat(name.c_str(), &entry) != 0) return;
    if (::unlink(name.c_str()) != 0) core::OSError::raise(errno, name);
}

}  // namespace

void install_ctrlchandler() { mode = Mode::Abort; }
void install_ctrlchandler2() { mode = Mode::InterruptTraining; }

void reset() {
    mode = Mode::None;
    aborting = false;
}

void check_interrupt() {
    const int signum = core::interrupt::take();
    if (signum == 0) return;
    if (mode == Mode::None || aborting) throw core::Interrupted{};
    // Aborting: both temporary files removed, the critical message, then the run ends with -3,
    // or with 143 for SIGTERM, which ends the run whatever the phase.
    if (mode == Mode::Abort || signum == SIGTERM) {
        const bool terminating = signum == SIGTERM;
        remove_entry(zmk_state::cleanfile);
        remove_entry(zmk_state::stubfile);
        runreport::critical(terminating ? SIGTERM_STATUS : -3, terminating ? TERMINATING : ABORTING);
        aborting = true;
        throw core::ExitRequest{terminating ? SIGTERM_STATUS : -3};
    }
    // Interrupting the training: the stub removed, the interrupt raised where the training waits.
    remove_entry(zmk_state::stubfile);
    runreport::critical(-3, INTERRUPT_TRAINING);
    throw core::Interrupted{};
}

}  // namespace quvenor::frontend::interrupts
