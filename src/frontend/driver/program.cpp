#include "frontend/driver/program.hpp"

#include <exception>

#include "core/claims.hpp"
#include "core/exit_status.hpp"
#include "core/interrupt.hpp"
#include "frontend/boot.hpp"
#include "frontend/driver/exit_hooks.hpp"
#include "frontend/driver/main.hpp"
#include "runreport/debug_log.hpp"
#include "runreport/run_wrapper.hpp"
#include "runreport/session.hpp"

#if QUVENOR_LOCAL_BACKEND
#include "backend/commands/all_commands.hpp"
#include "client/local/in_process_endpoint.hpp"

QUVENOR_EXIT_STATUSES(SUCCESS)
#endif

namespace quvenor::frontend::driver {

namespace {

// A run that went on to its end after recording an exit status (a system meter reply that was not
// JSON records 75) ends the process with that status, kept modulo 256.
int recorded_status() {
    const core::Value recorded = runreport::get_critical_exit_code();
    return recorded.is_int() ? static_cast<int>(recorded.as_int() & 0xff) : core::exit_status::SUCCESS;
}

}  // namespace

int run_program(const std::vector<std::string>& words, const Platform& platform) {
    std::exception_ptr ending;
    try {
        core::interrupt::install();
        core::interrupt::install_sigterm();
        runreport::set_up_debug_log();
        const boot::StartUp start = boot::start_up();
#if QUVENOR_LOCAL_BACKEND
        backend::register_all_commands();
        client::install_local_backend();
#endif
        runreport::run_wrapped([&] { main(words, platform, start); });
    } catch (...) {
        ending = std::current_exception();
    }
    exit_hooks::run_all();
    // The run ends here, however it ends; what it left on purpose stays.
    core::claims::release();
    return ending ? core::exit_status::from_ending("quvenor", ending) : recorded_status();
}

}  // namespace quvenor::frontend::driver
