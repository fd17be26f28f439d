// The backend connection: what the mode needs, the account commands, the local or cloud
// connection of the facade, and the cloud backend's version window.
#include <cerrno>
#include <exception>
#include <string>
#include <vector>

#include "client/meter.hpp"
#include "cloud/errors.hpp"
#include "core/errors.hpp"
#include "core/exit_status.hpp"
#include "core/pytext.hpp"
#include "frontend/args_report.hpp"
#include "frontend/args_service.hpp"
#include "frontend/driver/account_commands.hpp"
#include "frontend/driver/steps.hpp"
#include "frontend/driver/stop.hpp"
#include "frontend/zmk_state.hpp"
#include "reporting/model_kinds.hpp"
#include "reporting/reporting.hpp"
#include "runreport/messages.hpp"

QUVENOR_EXIT_STATUSES(BACKEND_TOO_NEW, BACKEND_TOO_OLD, CLOUD_UNREACHABLE, LIBRARY_MISSING,
                      LOCAL_SESSION_FAILED, NO_LOCAL_BACKEND, NO_TLS_CLIENT)

namespace quvenor::frontend::driver {

namespace {

using client::Meter;

constexpr const char* PIP_INSTALL_GUIDE = "https://pip.pypa.io/en/stable/installation/";
constexpr const char* REQUESTS_INSTALL_GUIDE = "https://requests.readthedocs.io/en/latest/user/install/";

std::string joined(const std::vector<std::string>& names) {
    std::string text;
    for (const auto& name : names) text += (text.empty() ? "" : " ") + name;
    return text;
}

// The libraries a local run needs that python3 lacks. A check that cannot run (too few open files
// to start the interpreter, an interpreter ended by a signal) fails the set-up of the local session
// with its cause; it says nothing of the libraries.
std::vector<std::string> missing_libraries(const DriverRun& run) {
    const reporting::ModelKind* kind = reporting::kind_named(model_kind_name(run));
    try {
        return run.platform.checkLibraries(kind != nullptr && kind->network);
    } catch (const std::exception& failure) {
        const auto* os = dynamic_cast<const core::OSError*>(&failure);
        const bool files = os != nullptr && (os->error_number() == EMFILE || os->error_number() == ENFILE);
        stop(core::exit_status::LOCAL_SESSION_FAILED,
             "Error: Cannot run locally: " + core::error_line(core::describe(failure)) +
                 (files ? ". Allow more open files (ulimit -n) and run again." : ""),
             std::current_exception());
    }
}

void check_libraries(const DriverRun& run) {
    const Platform& platform = run.platform;
    const std::vector<std::string> missinglibs = missing_libraries(run);
    if (missinglibs.empty()) return;
    if (platform.hasPIP()) {
        runreport::error("Please run the following command:");
        runreport::error("python3 -m pip install " + joined(missinglibs));
    } else {
        runreport::error("The following libraries are missing:" + joined(missinglibs));
        runreport::error("Please install them using your favorite Python3 package manager.");
        runreport::error(std::string("We recommend pip: ") + PIP_INSTALL_GUIDE);
    }
    stop(core::exit_status::LIBRARY_MISSING, "Error: Cannot run locally until all required libraries are installed.");
}

void connect_local(const DriverRun& run) {
    refuse_cloud_commands(run);
    if (!run.platform.canLocal()) {
        runreport::critical(core::exit_status::NO_LOCAL_BACKEND,
                            "Error: This version of the compiler needs to utilize the cloud. Please contact "
                            "Quvenor's support for further assistance.");
        reporting::Reporting().print_basic();
        throw core::ExitRequest{core::exit_status::NO_LOCAL_BACKEND};
    }
    check_libraries(run);
    try {
        // An account command ends the run here; otherwise the cloud login and the local session.
        run_account_command(run, false);
        // The cloud login of a local run always uses the service's default port.
        Meter::dontconnect(run.group<options::ServiceOptions>().server, Meter::default_port(),
                           run.group<options::ReportOptions>().quiet);
    } catch (const std::exception& e) {
        zmk_state::logger().log(core::log::WARNING, "dontconnect exception", e);
        // A refused stored key says which key and how to clear it.
        const auto* refused = dynamic_cast<const cloud::StoredKeyRefused*>(&e);
        runreport::critical(core::exit_status::LOCAL_SESSION_FAILED,
                            std::string("Error: Could not authorize.") +
                                (refused != nullptr ? " " + core::describe(*refused).message : ""),
                            std::current_exception());
        reporting::Reporting().print_basic();
        throw core::ExitRequest{core::exit_status::LOCAL_SESSION_FAILED};
    }
}

// Both ends of the window are accepted; every test and every message asks the backend afresh.
void check_version() {
    if (Meter::version().as_float() > zmk_state::MAXVERSION.as_float()) {
        stop(core::exit_status::BACKEND_TOO_NEW,
             "Error: Server version conflict. Please update quvenor to " + core::py::str(Meter::version()));
    }
    if (Meter::version().as_float() < zmk_state::MINVERSION.as_float()) {
        stop(core::exit_status::BACKEND_TOO_OLD, "Error: Connecting to an outdated server version. " +
                                                     core::py::str(Meter::version()) +
                                                     " Please contact Quvenor's support for help.");
    }
}

void connect_cloud(const DriverRun& run) {
    if (!run.platform.canRemote()) {
        stop(core::exit_status::NO_TLS_CLIENT,
             std::string("Error: Missing library. Please install the 'requests' library. See: ") +
                 REQUESTS_INSTALL_GUIDE);
    }
    try {
        // An account command ends the run here; otherwise the login and the user's remote backend.
        run_account_command(run, true);
        Meter::connect(run.group<options::ServiceOptions>().server,
                       static_cast<int>(run.group<options::ServiceOptions>().port),
                       run.group<options::ReportOptions>().quiet);
    } catch (const std::exception& e) {
        runreport::warning(e.what(), std::current_exception());
        stop(core::exit_status::CLOUD_UNREACHABLE,
             "Error: Unable to connect to cloud service https://" +
                 run.group<options::ServiceOptions>().server + ":" +
                 std::to_string(run.group<options::ServiceOptions>().port),
             std::current_exception());
    }
    check_version();
}

}  // namespace

void connect_backend(DriverRun& run) {
    if (run.group<options::ServiceOptions>().runlocalonly) {
        connect_local(run);
    } else {
        connect_cloud(run);
    }
}

}  // namespace quvenor::frontend::driver
