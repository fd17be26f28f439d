// The connections of a GuardedServer while their requests arrive: one thread watches every
// socket (epoll) and reads each request as its bytes come, the TLS handshake included, within the
// limits of its connection, so that an idle or slow client costs no worker. Only a request that
// has come whole (or a long body's first part) goes to the pool of workers, and the head of a
// request with a body that the server judges first. What the heads still coming hold in all is
// bounded, and so may be what the bodies read into memory hold: past a bound, the connection whose
// unfinished head (or body) holds most is closed.
#pragma once

#include <httplib.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "net/connection.hpp"

namespace quvenor::net {

class RequestLoop {
public:
    // Serves the request of `connection` on a worker; true when the connection stays for its
    // next request, false when it has been closed.
    using Serve = std::function<bool(Connection& connection)>;

    // `heads_bytes`: what the unfinished heads of all connections may hold together;
    // `bodies_bytes`: the same for the bodies read into memory (0: no bound). A RuntimeError when
    // the system gives no epoll or event descriptor.
    RequestLoop(std::size_t workers, std::size_t heads_bytes, std::size_t bodies_bytes, Serve serve);
    ~RequestLoop();
    RequestLoop(const RequestLoop&) = delete;
    RequestLoop& operator=(const RequestLoop&) = delete;

    // Watches `connection` until its next request has come; closes it once the loop has ended.
    // Any thread may call it.
    void add(std::unique_ptr<Connection> connection);
    // Closes the connections whose request has not come, lets the workers serve those whose
    // request came, and ends the threads.
    void shutdown();

private:
    struct Watched {
        std::unique_ptr<Connection> connection;
        std::uint32_t events = 0;
        Clock::time_point deadline;
        std::size_t head = 0;  // what its unfinished head holds, as last counted
        std::size_t body = 0;  // and its body read into memory
    };
    // The connections whose unfinished parts of one kind hold memory, by what each holds, and
    // that in all, within `bound` (0: none).
    struct Held {
        std::size_t bound = 0;
        std::size_t total = 0;
        std::set<std::pair<std::size_t, Connection*>> by_size;
        // Counts `bytes` for `connection` in place of `counted`, which becomes `bytes`.
        void count(Connection* connection, std::size_t& counted, std::size_t bytes);
        // The connection that holds most while they pass the bound; null within it.
        Connection* over() const;
    };

    void run();
    bool take_added();
    void progress(Connection* connection);
    void watch(Connection* connection, std::uint32_t events);
    void bound_memory();
    Connection* release(Connection* connection);
    void hand_over(Connection* connection);
    void check_head(Connection* connection);
    void forget(Connection* connection);
    void close_late();

    int epoll_ = -1;
    int wake_ = -1;
    Serve serve_;
    std::unique_ptr<httplib::ThreadPool> workers_;
    std::mutex mutex_;
    std::vector<std::unique_ptr<Connection>> added_;
    bool stopping_ = false;
    std::thread thread_;
    // The loop thread's own.
    std::unordered_map<Connection*, Watched> watched_;
    std::set<std::pair<Clock::time_point, Connection*>> deadlines_;
    Held heads_;
    Held bodies_;
};

}  // namespace quvenor::net
