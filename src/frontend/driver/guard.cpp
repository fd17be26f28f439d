/*
 * Both functions run a caller's step and, when it throws, delete the run's temporary files before
 * rethrowing the same exception. They differ in the removal helper: one lets a failed deletion
 * raise, the other only warns, so the original ending survives.
 */
#include "frontend/driver/guard.hpp"

#include <exception>
#include <string>

#include "core/errors.hpp"
#include "core/exit_status.hpp"
#include "frontend/args_build.hpp"
#include "frontend/driver/file_removal.hpp"
#include "frontend/driver/stop.hpp"
#include "runreport/messages.hpp"

QUVENOR_EXIT_STATUSES(SUCCESS, WORK_FAILED)

namespace quvenor::frontend::driver {

namespace {

void remove_temporaries(const DriverRun& run) {
    // A removal that raises skips the ones after it.
    remove_if_present(run.files.cleanfile);
    remove_if_present(run.files.stubfile);
    // Without the flag, a file of this name is not this run's output and stays.
    if (run.wrote_mergedfiles) remove_if_present("mergedfiles.csv");
}

// The cleaned table (unless `keep_cleaned`) and this run's merged input, as the run ends before
// the guard; a removal that fails is only a warning.
void remove_inputs(const DriverRun& run, bool keep_cleaned) {
    if (!keep_cleaned) remove_leftover(run.files.cleanfile);
    if (run.wrote_mergedfiles) remove_leftover("mergedfiles.csv");
}

}  // namespace

void guarded(const DriverRun& run, const std::function<void()>& work) {
    try {
        // The exit request raised in the inner handler leaves this inner try, so the outer handler
        // still cleans up.
        try {
            work();
        } catch (const std::exception& e) {
            stop(core::exit_status::WORK_FAILED, "Error " + core::describe(e).message, std::current_exception());
        }
    } catch (...) {
        remove_temporaries(run);
        throw;
    }
    remove_temporaries(run);
}

void removing_inputs_on_stop(const DriverRun& run, const std::function<void()>& work) {
    try {
        work();
    } catch (const core::ExitRequest& request) {
        // A clean-only run stopping with any other status loses the table too.
        remove_inputs(run, run.group<options::BuildOptions>().cleanonly &&
                               request.status == core::exit_status::SUCCESS);
        throw;
    } catch (...) {
        remove_inputs(run, false);
        throw;
    }
}

}  // namespace quvenor::frontend::driver
