#include "frontend/driver/guard.hpp"

#include <exception>
#include <string>

#include "core/errors.hpp"
#include "frontend/driver/file_removal.hpp"
#include "frontend/driver/stop.hpp"
#include "runreport/messages.hpp"

namespace quvenor::frontend::driver {

namespace {

void remove_temporaries(const DriverRun& run) {
    remove_if_present(run.files.cleanfile);
    remove_if_present(run.files.stubfile);
    if (run.wrote_mergedfiles) remove_if_present("mergedfiles.csv");
}

}  // namespace

void guarded(const DriverRun& run, const std::function<void()>& work) {
    try {
        try {
            work();
        } catch (const std::exception& e) {
            stop(FAILURE_STATUS, "Error " + core::describe(e).message, std::current_exception());
        }
    } catch (...) {
        remove_temporaries(run);
        throw;
    }
    remove_temporaries(run);
}

}  // namespace quvenor::frontend::driver
