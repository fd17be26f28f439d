// The data meter's perceptron measurement left running after the data meter's job has ended, for
// a run whose later steps do not read its figures (the compiler's own run with its backend in the
// process): the network goes on beside the split's successors, the build's forests and rounds,
// on a thread of its own, and the run joins it where its report reads the figures.
//
// Everything stays as the data meter would have made it waiting for the network: the network
// draws from a copy of the generator as the data meter's network found it (the data meter's own
// draws go on from the state the network's last split leaves, as they do beside it), and every
// record of the data meter is held and written at the join in the order it would have written
// them: its records before the network, the network's, then its own after the network.
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <thread>

#include "backend/capacity/empirical_network.hpp"
#include "core/csv.hpp"
#include "core/log.hpp"
#include "core/rng.hpp"
#include "core/stop.hpp"
#include "core/value.hpp"

namespace quvenor::capacity {

class LaterNetwork {
public:
    using Table = core::csv::Table;
    // Completes the report with the network's figures and writes the data meter's closing
    // records; answers the completed document.
    using Finish = std::function<core::Value(NetworkMeasurement)>;

    // Whether the next data meter of this process may leave its network running: set by the run
    // that joins it, around its data meter request.
    static void allow(bool allowed) noexcept;
    static bool allowed() noexcept;
    // The network a data meter left running, handed to the run; taken once (nullptr when none).
    static void leave(std::shared_ptr<LaterNetwork> later);
    static std::shared_ptr<LaterNetwork> take_left();

    LaterNetwork() = default;
    // A network neither joined nor abandoned is asked to stop and waited for.
    ~LaterNetwork();
    LaterNetwork(const LaterNetwork&) = delete;
    LaterNetwork& operator=(const LaterNetwork&) = delete;

    // The data meter's records, held from its start (the data meter holds them here) to the join.
    core::log::HeldRecords& records() noexcept { return after_; }
    // The table the network will read (the one the data meter measures), kept for as long as
    // the network runs.
    void keep(std::shared_ptr<const Table> table) { table_ = std::move(table); }

    // Starts `measure` on the kept table on a thread of its own, with a copy of the calling
    // thread's generator and its records held; the data meter's records held so far go before
    // the network's.
    void start(std::function<NetworkMeasurement(const Table&)> measure);
    bool started() const noexcept { return thread_.joinable() || done_; }
    // What the join does once the network is in.
    void then(Finish finish) { finish_ = std::move(finish); }

    // Waits for the network and writes the held records in their order: the data meter's before
    // the network, the network's, the data meter's after it; with a network that failed, only
    // those before it and its own, then its failure is raised.
    void settle();
    // settle(), then the finishing step (none: None); its document.
    core::Value join();
    // Asks the network to stop at its next epoch and waits for it; nothing of it is written.
    void abandon() noexcept;

private:
    void wait() noexcept;

    std::shared_ptr<const Table> table_;
    core::log::HeldRecords before_, network_, after_;
    core::rng::RandomState generator_;
    core::stop::Request stop_ = std::make_shared<std::atomic<bool>>(false);
    NetworkMeasurement measured_;
    std::exception_ptr failure_;
    Finish finish_;
    std::thread thread_;
    bool done_ = false;
};

}  // namespace quvenor::capacity
