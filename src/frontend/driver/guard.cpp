#include "frontend/driver/guard.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <string>

#include "core/errors.hpp"
#include "frontend/zmk_state.hpp"
#include "runreport/messages.hpp"

namespace quvenor::frontend::driver {

namespace {

// os.path.exists (links followed), then os.remove.
void remove_if_exists(const std::string& name) {
    struct stat entry {};
    if (::stat(name.c_str(), &entry) != 0) return;
    if (::unlink(name.c_str()) != 0) core::OSError::raise(errno, name);
}

void remove_temporaries(const DriverRun& run) {
    remove_if_exists(zmk_state::cleanfile);
    remove_if_exists(zmk_state::stubfile);
    if (run.wrote_mergedfiles) remove_if_exists("mergedfiles.csv");
}

}  // namespace

void guarded(const DriverRun& run, const std::function<void()>& work) {
    try {
        try {
            work();
        } catch (const std::exception& e) {
            runreport::critical(FAILURE_STATUS, "Error " + core::describe(e).message, std::current_exception());
            throw core::ExitRequest{FAILURE_STATUS};
        }
    } catch (...) {
        remove_temporaries(run);
        throw;
    }
    remove_temporaries(run);
}

}  // namespace quvenor::frontend::driver
