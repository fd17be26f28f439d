// The data meter's measurements that no later step reads (its perceptron network), left running
// beside the later steps when the backend runs in this process, and joined where the run report
// reads them: at the end of the run, however it ends, before the report is written.
#pragma once

#include <functional>
#include <string>

#include "core/errors.hpp"
#include "core/exit_status.hpp"

QUVENOR_EXIT_STATUSES(CTRL_C, TERMINATED)

namespace quvenor::frontend::driver::later_measurements {

// Runs the data meter's `request`, letting it leave its network running when `allowed`.
std::string allowing(bool allowed, const std::function<std::string()>& request);

// Waits for what the data meter left running and completes the session's data meter document
// with it. A network that failed stops the run as the data meter's failure would.
void join();
// As join(), for a run that is already ending by a failure: the network's own failure only goes
// to the debug log.
void join_quietly() noexcept;
// For an interrupted run: asks the network to stop, waits for it, and drops its figures.
void abandon() noexcept;

// Runs `work` (the steps from the data meter on) and joins what it left running as it ends.
template <class Work>
void joined_at_end(Work&& work) {
    try {
        work();
    } catch (const core::Interrupted&) {
        abandon();
        throw;
    } catch (const core::ExitRequest& request) {
        if (request.status == core::exit_status::CTRL_C || request.status == core::exit_status::TERMINATED) {
            abandon();
        } else {
            join_quietly();
        }
        throw;
    } catch (...) {
        join_quietly();
        throw;
    }
    join();
}

}  // namespace quvenor::frontend::driver::later_measurements
