#include "frontend/interrupts.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "core/errors.hpp"
#include "core/exit_status.hpp"
#include "core/interrupt.hpp"
#include "runreport/messages.hpp"

QUVENOR_EXIT_STATUSES(CTRL_C, TERMINATED)

namespace quvenor::frontend::interrupts {

namespace {

enum class Mode { None, Abort, InterruptTraining };

Mode mode = Mode::None;
RunFiles files;         // those of the handler in force
bool aborting = false;  // ctrlchandler has acted: the run already unwinds

void remove_entry(const std::string& name) {
    struct stat entry{};
    if (::lstat(name.c_str(), &entry) != 0) return;
    if (::unlink(name.c_str()) != 0) core::OSError::raise(errno, name);
}

void install(Mode handler, const RunFiles& run_files) {
    mode = handler;
    files = run_files;
}

}  // namespace

void install_ctrlchandler(const RunFiles& run_files) { install(Mode::Abort, run_files); }
void install_ctrlchandler2(const RunFiles& run_files) { install(Mode::InterruptTraining, run_files); }

void reset() {
    install(Mode::None, {});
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
        remove_entry(files.cleanfile);
        remove_entry(files.stubfile);
        runreport::critical(terminating ? core::exit_status::TERMINATED : core::exit_status::CTRL_C,
                            terminating ? TERMINATING : ABORTING);
        aborting = true;
        throw core::ExitRequest{terminating ? core::exit_status::TERMINATED : core::exit_status::CTRL_C};
    }
    // Interrupting the training: the stub removed, the interrupt raised where the training waits.
    remove_entry(files.stubfile);
    runreport::critical(core::exit_status::CTRL_C, INTERRUPT_TRAINING);
    throw core::Interrupted{};
}

}  // namespace quvenor::frontend::interrupts
