/*
 * Runs a measurement on a thread of its own while the starter carries on, holding back log records
 * until the result is collected. The table must be kept before start, as the thread dereferences
 * it. Result and failure need no lock, because settle reads them only after joining the thread.
 */
#include "backend/capacity/later_network.hpp"

#include <atomic>
#include <mutex>

#include "core/interrupt.hpp"

namespace quvenor::capacity {

namespace {

std::atomic<bool> allowance{false};
std::mutex slot_mutex;
std::shared_ptr<LaterNetwork> slot;

}  // namespace

void LaterNetwork::allow(bool allowed) noexcept { allowance = allowed; }

bool LaterNetwork::allowed() noexcept { return allowance; }

void LaterNetwork::leave(std::shared_ptr<LaterNetwork> later) {
    const std::lock_guard lock(slot_mutex);
    slot = std::move(later);
}

std::shared_ptr<LaterNetwork> LaterNetwork::take_left() {
    const std::lock_guard lock(slot_mutex);
    // Moving out leaves the slot null, so a second take gets nullptr.
    return std::move(slot);
}

// Destroying a std::thread that is still joinable would terminate the process.
LaterNetwork::~LaterNetwork() { abandon(); }

void LaterNetwork::start(std::function<NetworkMeasurement(const Table&)> measure) {
    before_ = after_.take();
    generator_ = core::rng::global();
    // The thread inherits a mask that blocks SIGINT: only the main thread takes interrupts.
    const core::interrupt::SigintBlocked blocked;
    // The thread holds the table until the network is done with it.
    thread_ = std::thread([this, measure = std::move(measure), table = std::move(table_)]() mutable {
        const core::log::HeldRecords::Holding holding(network_);
        const core::rng::ThreadGenerator drawing(generator_);
        const core::stop::Bound stop(stop_);
        try {
            measured_ = measure(*table);
        } catch (...) {
            // An exception escaping the thread would terminate the process, so settle rethrows it
            // on the caller's side.
            failure_ = std::current_exception();
        }
        table.reset();
    });
}

void LaterNetwork::wait() noexcept {
    if (thread_.joinable()) thread_.join();
    // Keeps started() true after the join.
    done_ = true;
}

void LaterNetwork::settle() {
    wait();
    before_.write();
    network_.write();
    if (failure_) std::rethrow_exception(failure_);
    after_.write();
}

core::Value LaterNetwork::join() {
    settle();
    return finish_ ? finish_(std::move(measured_)) : core::Value();
}

void LaterNetwork::abandon() noexcept {
    *stop_ = true;
    wait();
}

}  // namespace quvenor::capacity
