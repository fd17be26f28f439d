#include "runreport/run_wrapper.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cerrno>
#include <iostream>
#include <string>

#include "core/clock.hpp"
#include "core/errors.hpp"
#include "core/exit_status.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "runreport/debug_log.hpp"
#include "runreport/json_target.hpp"
#include "runreport/run_report.hpp"
#include "runreport/session.hpp"
#include "runreport/state.hpp"

QUVENOR_EXIT_STATUSES(ESCAPED_FAILURE)

namespace quvenor::runreport {
namespace {

// The closing message and log record of an ending other than a normal return.
void record_ending(const std::exception_ptr& ending) {
    try {
        std::rethrow_exception(ending);
    } catch (const core::ExitRequest& request) {
        record_message(Message("INFO", std::string(EXITING), request.status, ending));
        logger().info(EXITING);
    } catch (const core::Interrupted&) {
        record_message(Message("INFO", std::string(EXITING), 0, ending));
        logger().info(EXITING);
    } catch (...) {
        record_message(Message("INFO", std::string(ABNORMAL_EXIT), core::exit_status::ESCAPED_FAILURE, ending));
        logger().log(core::log::ERROR, "zmk exiting abnormally with uncaught exception", ending);
        set_exit_code(core::exit_status::ESCAPED_FAILURE);
    }
}

// The file a report target names: a symbolic link is followed to the file it points to, which the
// report then replaces.
std::string report_file(std::string path) {
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
        char buf[PATH_MAX];
        ssize_t n = ::readlink(path.c_str(), buf, sizeof buf);
        if (n < 0) core::OSError::raise(errno, path);
        if (n == static_cast<ssize_t>(sizeof buf)) core::OSError::raise(ENAMETOOLONG, path);
        std::string link(buf, static_cast<std::size_t>(n));
        std::size_t slash = path.rfind('/');
        path = link.starts_with('/') || slash == std::string::npos ? link : path.substr(0, slash + 1) + link;
    }
    core::OSError::raise(ELOOP, path);
}

void dump_report() {
    const std::optional<std::string>& target = json_output();
    if (!target || target->empty()) {
        logger().debug("skipping report dump");
        return;
    }
    logger().info("writing json output dump to " + *target);
    // stdout or stderr take the report as it is; a file is replaced whole, through its links.
    if (std::ostream* stream = detail::target_stream(*target)) {
        *stream << core::json::dumps(report_output(), 2);
        stream->flush();
        return;
    }
    try {
        core::files::write_file_atomic(report_file(*target), core::json::dumps(report_output(), 2));
    } catch (const core::OSError& failure) {
        std::cout << "Error writing json output " << failure.what() << std::endl;
        throw;
    }
}

}  // namespace

void run_wrapped(const std::function<void()>& func) {
    logger().info("initializing reporter_main");
    std::exception_ptr ending;
    try {
        // The run itself, guarded: its start time, then the wrapped function.
        session("start_time", core::epoch_seconds());
        func();
    } catch (...) {
        ending = std::current_exception();
    }
    if (ending) record_ending(ending);
    // Closing steps, however the run ended: end time, messages section, JSON report.
    session("end_time", core::epoch_seconds());
    detail::state().engine.print_messages();
    dump_report();
    if (ending) std::rethrow_exception(ending);
}

}  // namespace quvenor::runreport
