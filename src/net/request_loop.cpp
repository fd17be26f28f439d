#include "net/request_loop.hpp"

#include <pthread.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>

#include "core/errors.hpp"

namespace quvenor::net {

namespace {

// Runs `start` (which starts threads) with SIGPIPE blocked, so that the threads start with it
// blocked: a client gone mid-reply must not end the process (TLS writes go through OpenSSL, which
// cannot ask for MSG_NOSIGNAL).
template <class Start>
auto without_sigpipe(Start start) {
    sigset_t pipe, before;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipe, &before);
    auto started = start();
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return started;
}

}  // namespace

RequestLoop::RequestLoop(std::size_t workers, std::size_t heads_bytes, std::size_t bodies_bytes, Serve serve)
    : serve_(std::move(serve)) {
    heads_.bound = heads_bytes;
    bodies_.bound = bodies_bytes;
    epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
    wake_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    epoll_event entry{};
    entry.events = EPOLLIN;
    entry.data.ptr = nullptr;
    if (epoll_ < 0 || wake_ < 0 || ::epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_, &entry) != 0) {
        const int error = errno;
        if (epoll_ >= 0) ::close(epoll_);
        if (wake_ >= 0) ::close(wake_);
        core::OSError::raise(error);
    }
    workers_ = without_sigpipe([&] { return std::make_unique<httplib::ThreadPool>(workers); });
    thread_ = without_sigpipe([&] { return std::thread(&RequestLoop::run, this); });
}

RequestLoop::~RequestLoop() {
    shutdown();
    ::close(epoll_);
    ::close(wake_);
}

void RequestLoop::add(std::unique_ptr<Connection> connection) {
    {
        std::lock_guard lock(mutex_);
        if (!stopping_) {
            added_.push_back(std::move(connection));
            connection = nullptr;
        }
    }
    if (connection) {
        connection->close(true);
        return;
    }
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(wake_, &one, sizeof one);
}

void RequestLoop::shutdown() {
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        stopping_ = true;
    }
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(wake_, &one, sizeof one);
    thread_.join();
    workers_->shutdown();
    std::lock_guard lock(mutex_);
    added_.clear();
}

void RequestLoop::run() {
    std::array<epoll_event, 256> events{};
    for (;;) {
        int timeout = -1;
        if (!deadlines_.empty()) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadlines_.begin()->first - Clock::now());
            timeout = static_cast<int>(std::clamp<long long>(left.count(), 0, INT_MAX));
        }
        const int ready = ::epoll_wait(epoll_, events.data(), static_cast<int>(events.size()), timeout);
        if (ready < 0 && errno != EINTR) break;
        for (int i = 0; i < ready; ++i) {
            auto* connection = static_cast<Connection*>(events[i].data.ptr);
            if (connection == nullptr) {
                if (!take_added()) {
                    watched_.clear();
                    return;
                }
            } else if (watched_.contains(connection)) {
                progress(connection);
            }
        }
        close_late();
    }
    watched_.clear();
}

// Starts watching the connections added; false once the loop is to end.
bool RequestLoop::take_added() {
    std::uint64_t count = 0;
    [[maybe_unused]] const auto drained = ::read(wake_, &count, sizeof count);
    std::vector<std::unique_ptr<Connection>> added;
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return false;
        added.swap(added_);
    }
    for (auto& connection : added) {
        Connection* const key = connection.get();
        epoll_event entry{};
        entry.events = EPOLLIN;
        entry.data.ptr = key;
        if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, key->socket(), &entry) != 0) continue;
        watched_.emplace(key, Watched{std::move(connection), EPOLLIN, {}});
        // Bytes of its next request may have come with the last one.
        progress(key);
    }
    return true;
}

void RequestLoop::progress(Connection* connection) {
    switch (connection->advance()) {
        case Connection::Next::Read: watch(connection, EPOLLIN); return bound_memory();
        case Connection::Next::Write: watch(connection, EPOLLOUT); return bound_memory();
        case Connection::Next::Ready: return hand_over(connection);
        case Connection::Next::Check: return check_head(connection);
        case Connection::Next::Close: return forget(connection);
    }
}

void RequestLoop::watch(Connection* connection, std::uint32_t events) {
    Watched& watched = watched_.at(connection);
    if (watched.events != events) {
        epoll_event entry{};
        entry.events = events;
        entry.data.ptr = connection;
        if (::epoll_ctl(epoll_, EPOLL_CTL_MOD, connection->socket(), &entry) != 0) return forget(connection);
        watched.events = events;
    }
    deadlines_.erase({watched.deadline, connection});
    watched.deadline = connection->deadline();
    deadlines_.emplace(watched.deadline, connection);
    heads_.count(connection, watched.head, connection->unfinished_head_bytes());
    bodies_.count(connection, watched.body, connection->unfinished_body_bytes());
}

void RequestLoop::Held::count(Connection* connection, std::size_t& counted, std::size_t bytes) {
    if (counted != 0) by_size.erase({counted, connection});
    total = total - counted + bytes;
    counted = bytes;
    if (bytes != 0) by_size.emplace(bytes, connection);
}

Connection* RequestLoop::Held::over() const {
    return bound != 0 && total > bound && !by_size.empty() ? by_size.rbegin()->second : nullptr;
}

// Closes the connections whose unfinished heads, or bodies, hold most until those hold no more
// than their bounds together.
void RequestLoop::bound_memory() {
    for (Held* held : {&heads_, &bodies_}) {
        while (Connection* const most = held->over()) forget(most);
    }
}

// The loop lets go of the connection: a worker takes it, or it closes.
Connection* RequestLoop::release(Connection* connection) {
    auto found = watched_.find(connection);
    ::epoll_ctl(epoll_, EPOLL_CTL_DEL, connection->socket(), nullptr);
    deadlines_.erase({found->second.deadline, connection});
    heads_.count(connection, found->second.head, 0);
    bodies_.count(connection, found->second.body, 0);
    Connection* const released = found->second.connection.release();
    watched_.erase(found);
    return released;
}

// The request has come: a worker serves it, and the connection comes back for its next one.
void RequestLoop::hand_over(Connection* connection) {
    Connection* const served = release(connection);
    workers_->enqueue([this, served] {
        std::unique_ptr<Connection> owned(served);
        if (serve_(*owned)) add(std::move(owned));
    });
}

// The head of a request with a body has come: a worker judges it, and the connection comes back to have its
// body read or its refusal sent.
void RequestLoop::check_head(Connection* connection) {
    Connection* const checked = release(connection);
    workers_->enqueue([this, checked] {
        std::unique_ptr<Connection> owned(checked);
        owned->check_head();
        add(std::move(owned));
    });
}

// Closes the connection without a reply.
void RequestLoop::forget(Connection* connection) { std::unique_ptr<Connection> closed(release(connection)); }

// Closes the connections whose client has taken too long.
void RequestLoop::close_late() {
    const auto now = Clock::now();
    while (!deadlines_.empty() && deadlines_.begin()->first <= now) forget(deadlines_.begin()->second);
}

}  // namespace quvenor::net
