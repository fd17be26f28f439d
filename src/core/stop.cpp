#include "core/stop.hpp"

#include <signal.h>

#include <mutex>

#include "core/errors.hpp"

namespace quvenor::core::stop {

namespace {

thread_local Request bound_request;
std::atomic<bool> process_stop{false};
std::atomic<int> taken{0};
std::atomic<int> deferring{0};

void on_stop_signal(int signum) {
    if (deferring.load() > 0) {
        taken.store(signum);
        process_stop.store(true);
        return;
    }
    // Nothing to tidy up: the signal's default action, once this handler has returned.
    ::signal(signum, SIG_DFL);
    ::raise(signum);
}

}  // namespace

Request current() noexcept { return bound_request; }

Bound::Bound(Request request) noexcept : saved_(std::move(bound_request)) { bound_request = std::move(request); }

Bound::~Bound() { bound_request = std::move(saved_); }

bool requested() noexcept { return process_stop.load() || (bound_request && bound_request->load()); }

void check() {
    if (requested()) throw Interrupted{};
}

void install_signals() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction sa{};
        sa.sa_handler = on_stop_signal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART;
        for (const int signum : {SIGINT, SIGTERM}) ::sigaction(signum, &sa, nullptr);
    });
}

int taken_signal() noexcept { return taken.load(); }

SignalsDeferred::SignalsDeferred() noexcept { deferring.fetch_add(1); }

SignalsDeferred::~SignalsDeferred() { deferring.fetch_sub(1); }

}  // namespace quvenor::core::stop
