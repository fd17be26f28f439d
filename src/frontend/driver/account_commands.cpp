/*
 * Carries out the account commands through the Meter facade and ends the run by throwing
 * ExitRequest, so a handler that succeeds does not return to its caller. run_account_command picks
 * the handler from the upper-cased first input word, and with any other word it returns and the
 * run goes on. Handlers that need the server call lightconnect before their own request; a logout
 * makes no connection.
 */
#include "frontend/driver/account_commands.hpp"

#include <optional>
#include <string>

#include "client/meter.hpp"
#include "core/errors.hpp"
#include "core/exit_status.hpp"
#include "frontend/args_service.hpp"
#include "frontend/args_table.hpp"
#include "frontend/driver/account_word.hpp"
#include "frontend/driver/stop.hpp"
#include "frontend/zmk_state.hpp"
#include "reporting/reporting.hpp"
#include "runreport/messages.hpp"

QUVENOR_EXIT_STATUSES(SUCCESS, TERMINATE_FAILED, WIPE_FAILED)

namespace quvenor::frontend::driver {

namespace {

using client::Meter;

// The report is printed before the throw, since the throw leaves at once; the status travels in
// the exception.
[[noreturn]] void end_after_basic_report(int status) {
    reporting::Reporting().print_basic();
    throw core::ExitRequest{status};
}

// An absent word gives nullopt, not an empty text: for the input LOGIN ann, index 1 gives "ann"
// and index 2 gives nullopt.
std::optional<std::string> input_word(const options::TableOptions& args, std::size_t index) {
    if (index < args.input.size()) return args.input[index];
    return std::nullopt;
}

void terminate_backend(const DriverRun& run) {
    Meter::lightconnect(run.group<options::ServiceOptions>().server,
                        static_cast<int>(run.group<options::ServiceOptions>().port));
    if (!Meter::terminate()) stop(core::exit_status::TERMINATE_FAILED, "Error: Cannot run terminate. Try again.");
    runreport::note("All cloud processes terminated.");
    end_after_basic_report(core::exit_status::SUCCESS);
}

// The backend is stopped first; nothing is deleted unless the stop is confirmed.
void wipe_files(const DriverRun& run) {
    Meter::lightconnect(run.group<options::ServiceOptions>().server,
                        static_cast<int>(run.group<options::ServiceOptions>().port));
    // The || keeps wipe from being called when terminate returns false. An empty result from wipe
    // counts as a failure just as false does, because only an optional holding true compares
    // equal.
    if (!Meter::terminate() || Meter::wipe() != std::optional<bool>(true))
        stop(core::exit_status::WIPE_FAILED, "Error: Cannot run wipe. Try again.");
    runreport::note("All cloud files wiped.");
    end_after_basic_report(core::exit_status::SUCCESS);
}

void change_password(const DriverRun& run) {
    Meter::lightconnect(run.group<options::ServiceOptions>().server,
                        static_cast<int>(run.group<options::ServiceOptions>().port));
    Meter::chpasswd(run.group<options::ServiceOptions>().server,
                    static_cast<int>(run.group<options::ServiceOptions>().port));
    zmk_state::logger().debug("User password changed.");
    end_after_basic_report(core::exit_status::SUCCESS);
}

// The stored login is forgotten first, so a new login never reuses another account's key.
void log_in(const DriverRun& run) {
    Meter::logout();
    // Words 1 and 2 follow the command word at index 0; either may be missing.
    Meter::lightconnect(run.group<options::ServiceOptions>().server,
                        static_cast<int>(run.group<options::ServiceOptions>().port),
                        input_word(run.group<options::TableOptions>(), 1),
                        input_word(run.group<options::TableOptions>(), 2));
    runreport::note("User logged in.");
    end_after_basic_report(core::exit_status::SUCCESS);
}

void log_out() {
    Meter::logout();
    zmk_state::logger().debug("User logged out.");
    end_after_basic_report(core::exit_status::SUCCESS);
}

}  // namespace

void refuse_cloud_commands(const DriverRun& run) {
    const std::string word = command_word(run.group<options::TableOptions>());
    if (word != "TERMINATE" && word != "WIPE") return;
    // Recorded with the success status, so a refused command still ends the run with status 0.
    runreport::critical(core::exit_status::SUCCESS, "Error: Cloud commands not available on local run.");
    end_after_basic_report(core::exit_status::SUCCESS);
}

// The tests need no else because a matching handler throws. When cloud is false, TERMINATE and
// WIPE match nothing here and the call simply returns.
void run_account_command(const DriverRun& run, bool cloud) {
    const std::string word = command_word(run.group<options::TableOptions>());
    if (cloud && word == "TERMINATE") terminate_backend(run);
    if (cloud && word == "WIPE") wipe_files(run);
    if (word == "CHPASSWD") change_password(run);
    if (word == "LOGIN") log_in(run);
    if (word == "LOGOUT") log_out();
}

}  // namespace quvenor::frontend::driver
