#include "frontend/spinner.hpp"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <functional>
#include <iostream>
#include <mutex>
#include <thread>

#include "core/interrupt.hpp"
#include "frontend/durations.hpp"
#include "runreport/messages.hpp"

namespace quvenor::frontend {

namespace {

// Class-wide: set once by the driver before any spinner exists.
bool silent = true;
long verbose_level = 0;

constexpr char CYCLE[] = {'-', '/', '|', '\\'};

// The spinner draws on the process's standard output, its worker only when that is a terminal.
bool out_is_terminal() { return ::isatty(STDOUT_FILENO) == 1; }

// Starts `body` on a thread that never receives SIGINT, so that Ctrl-C always reaches the main
// thread's flag and self-pipe.
std::thread start_without_sigint(std::function<void()> body) {
    const core::interrupt::SigintBlocked blocked;
    return std::thread(std::move(body));
}

}  // namespace

struct Spinner::Impl {
    std::tm start_time{};
    std::string msg;
    std::size_t spinner = 0;
    std::chrono::duration<double> delay{0.1};
    std::atomic<bool> busy{false};
    bool spinner_visible = false;
    std::string durationString;
    std::mutex _screen_lock;
    std::condition_variable turn;  // ends the worker's pause early once `busy` is cleared
    std::thread thread;

    void write_next() {
        std::lock_guard<std::mutex> hold(_screen_lock);
        if (spinner_visible) return;
        std::cout << CYCLE[spinner];
        spinner = (spinner + 1) % sizeof CYCLE;
        spinner_visible = true;
        std::cout.flush();
    }

    // Steps back over a showing character; with `cleanup` the completion text follows whether a
    // character was showing or not, so the line always ends.
    void remove_spinner(bool cleanup) {
        std::lock_guard<std::mutex> hold(_screen_lock);
        if (spinner_visible) {
            std::cout << '\b';
            spinner_visible = false;
        }
        if (cleanup) std::cout << (verbose_level > 1 ? "done. " + durationString + "\n" : std::string("done. \n"));
        std::cout.flush();
    }

    void spinner_task() {
        try {
            while (busy.load()) {
                write_next();
                {
                    std::unique_lock<std::mutex> hold(_screen_lock);
                    turn.wait_for(hold, delay, [this] { return !busy.load(); });
                }
                remove_spinner(false);
            }
        } catch (...) {
            // A failing write ends the drawing only; the step and its completion go on.
        }
    }

    void stop_worker() {
        {
            std::lock_guard<std::mutex> hold(_screen_lock);
            busy.store(false);
        }
        turn.notify_all();
        thread.join();
    }
};

Spinner::Spinner(std::string text, bool /*ignore_this*/, double delay) : impl_(new Impl) {
    impl_->start_time = durations::local_now();
    runreport::report(text, -1);
    impl_->msg = std::move(text);
    if (silent) return;
    // Not silent: the message on screen and, on a terminal, the worker that turns the spinner.
    impl_->delay = std::chrono::duration<double>(delay);
    std::cout << impl_->msg;
    std::cout.flush();
    if (!out_is_terminal()) return;
    impl_->busy.store(true);
    try {
        impl_->thread = start_without_sigint([impl = impl_] { impl->spinner_task(); });
    } catch (...) {
        delete impl_;
        throw;
    }
}

Spinner::~Spinner() {
    try {
        // The closing debug record and the duration; a worker is stopped and the line ended.
        runreport::report(impl_->msg + " done", -1);
        impl_->durationString = durations::formatDurationExact(durations::local_now(), impl_->start_time);
        if (impl_->thread.joinable()) {
            impl_->stop_worker();
            impl_->remove_spinner(true);
        }
    } catch (...) {
        // Ending the display never adds a failure to the one that may be unwinding.
    }
    delete impl_;
}

void Spinner::set_verbose_level(long level) {
    verbose_level = level;
    silent = level < 1;
}

}  // namespace quvenor::frontend
