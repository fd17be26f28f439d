// quvenor-cloud: the stand-in cloud service. Serves https://localhost:<port> until SIGTERM or
// SIGINT, then stops every backend and exits 0; serving that ends without one ends the process
// with status 1. With -adduser it stores one account and exits.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "cloudservice/accounts.hpp"
#include "cloudservice/demo_account.hpp"
#include "cloudservice/options.hpp"
#include "cloudservice/service.hpp"
#include "cloudservice/state_folder.hpp"
#include "core/digest.hpp"
#include "core/errors.hpp"
#include "core/standard_streams.hpp"

namespace {

using namespace quvenor;

// Reads the password line and stores the account; prints its userid.
int add_user(const cloudservice::StateFolder& state, const std::string& email) {
    // getline fails only when nothing at all can be read, so an empty line gets past that check
    // and is refused by the later one. A line ended by CR LF loses its carriage return first; a
    // line that holds only the carriage return therefore counts as empty too.
    std::string password;
    if (!std::getline(std::cin, password)) throw core::ValueError("no password line on standard input");
    if (!password.empty() && password.back() == '\r') password.pop_back();
    if (password.empty()) throw core::ValueError("the password line is empty");
    cloudservice::AccountStore accounts(state);
    // The store is handed the MD5 hex digest, not the password text.
    std::cout << accounts.set_password(email, core::digest::md5_hex(password)) << std::endl;
    return 0;
}

// Runs the service on a thread of its own while this thread waits for a stop signal or for the
// serving to end. Returns 0 only after a signal; the other two ends throw, which main turns into
// an error line and status 1.
int serve(const cloudservice::StateFolder& state, const cloudservice::ServiceOptions& options,
          cloudservice::ForceHooks& hooks) {
    // This store is a temporary, gone before the service is made on the same state folder.
    if (auto demo = cloudservice::demo_account())
        cloudservice::AccountStore(state).add_if_missing(demo->email, demo->digest);

    // Every thread started from here on leaves the two signals to the wait below.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    // Blocking must come before the service and its thread are made, since a thread inherits the
    // mask of the one that starts it. A signal that arrives during start-up stays pending and is
    // taken by the sigtimedwait loop; unblocked, its default action would end the process before
    // service.stop() could run.
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    const cloudservice::BackendTimes times{.idle_limit = std::chrono::seconds(options.idle),
                                           .hold_limit = std::chrono::seconds(options.hold),
                                           .gone_limit = std::chrono::seconds(options.gone)};
    // The cast comes before the shift, so the product is formed in 64 bits: 3 MiB gives 3,145,728
    // bytes. A negative count would wrap to a huge limit, so the options must be non-negative
    // here.
    const auto mib = [](long count) { return static_cast<std::uint64_t>(count) << 20; };
    const cloudservice::SandboxLimits limits{.tmp_bytes = mib(options.tmp_mib),
                                             .memory_bytes = mib(options.memory_mib),
                                             .folder_bytes = mib(options.folder_mib),
                                             .processes = static_cast<std::uint64_t>(options.processes),
                                             .reserve_bytes = mib(options.reserve_mib)};
    cloudservice::Service service(state, options.backend, times, limits, hooks);
    // The port that bind returns, not the one asked for, is what the running line prints.
    const int port = service.bind(options.port);
    // Set once serve() returns, so that neither waiting loop can hang on a service that has
    // already ended.
    std::atomic<bool> ended{false};
    std::thread serving([&] {
        service.serve();
        ended = true;
    });
    while (!service.running() && !ended) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The thread is joined before the throw, because destroying a std::thread that is still
    // joinable terminates the process.
    if (!service.running()) {
        serving.join();
        throw core::RuntimeError("the service stopped at once");
    }
    // These warnings do not stop the start. The one about uids is given only to a root process
    // whose backends can start.
    if (const auto& problem = service.backend_problem())
        std::cerr << "quvenor-cloud: warning: no backend will start: " << *problem << std::endl;
    else if (::geteuid() == 0 && !service.backends_have_own_uids())
        std::cerr << "quvenor-cloud: warning: the backends' sandboxes cannot run as uids of their own here, so "
                     "they run as root: -processes bounds none of them, and one user's processes can take the "
                     "machine's from the others" << std::endl;
    if (!service.backend_problem() && !service.backends_have_ipc_limits())
        std::cerr << "quvenor-cloud: warning: this kernel lets the backends' sandboxes set no limits of their own "
                     "on System V shared memory: a user's segments are bounded by the kernel's defaults alone, "
                     "until her backend stops" << std::endl;
    if (const auto& counted = service.folders_counted())
        std::cerr << "quvenor-cloud: warning: the users' folders and the reserve are kept by counting, which a fast "
                     "writer can outrun: " << *counted << std::endl;
    // Printed and flushed only after running() has been seen true.
    std::cout << "quvenor-cloud running on https://localhost:" << port << std::endl;

    // Until a stop signal, or until the serving ends without one (its listener failed): then the
    // backends are stopped and nobody is served, and the process must not wait on for a signal.
    const timespec step{0, 100'000'000};
    // sigtimedwait gives the signal's number, or -1 after the step of 0.1 s, so `ended` is looked
    // at about ten times a second.
    bool signalled = false;
    while (!signalled && !ended) signalled = sigtimedwait(&stop_signals, nullptr, &step) > 0;
    // stop() comes before the join, which waits until serve() has returned on the other thread.
    service.stop();
    serving.join();
    if (!signalled) throw core::RuntimeError("the service stopped serving");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    return core::standard_streams::run_main("quvenor-cloud", [&] {
        // The parser and the service are both given this one object by reference, so it is
        // declared outside both try blocks and outlives the service.
        cloudservice::ForceHooks hooks;
        cloudservice::ServiceOptions options;
        try {
            options = cloudservice::parse_options(std::vector<std::string>(argv + 1, argv + argc), hooks, std::cout,
                                                  std::cerr);
        } catch (const core::ExitRequest& request) {
            return request.status;
        }
        try {
            const auto state = cloudservice::prepare_state_folder(options.statedir);
            // Adding an account returns before any signal is blocked or any service is made.
            if (options.adduser) return add_user(state, *options.adduser);
            return serve(state, options, hooks);
        } catch (const std::exception& e) {
            std::cerr << "quvenor-cloud: error: " << e.what() << std::endl;
            return 1;
        }
    });
}
