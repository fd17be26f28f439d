#include "net/connection.hpp"

#include <fcntl.h>
#include <netdb.h>
#include <openssl/err.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "core/errors.hpp"

namespace quvenor::net {

namespace {

constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

// The reply to a request refused before a worker saw it; the connection closes after it.
std::string refusal(int status, const std::string& text) {
    return refusal_reply(status, "text/plain", text + "\n");
}

// A file of no name in `folder` for a body that comes, or -1 with errno set.
int open_spool(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) return fd;
    // A file system without unnamed files: a named one, unlinked at once.
    std::string name = folder + "/spool-XXXXXX";
    const int named = ::mkostemp(name.data(), O_CLOEXEC);
    if (named >= 0) ::unlink(name.c_str());
    return named;
}

// Waits until `fd` is ready for `events` or `until` has passed; true when it is ready (a closed
// or failed socket counts as ready: the next call on it tells).
bool wait_until(int fd, short events, Clock::time_point until) {
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
        pollfd entry{fd, events, 0};
        const int ready = ::poll(&entry, 1, static_cast<int>(std::clamp<long long>(left, 0, INT_MAX)));
        if (ready > 0) return true;
        if (ready == 0 || errno != EINTR) return false;
    }
}

void address_of(int fd, bool peer, std::string& ip, int& port) {
    sockaddr_storage address{};
    socklen_t size = sizeof address;
    auto* raw = reinterpret_cast<sockaddr*>(&address);
    if ((peer ? ::getpeername(fd, raw, &size) : ::getsockname(fd, raw, &size)) != 0) return;
    char host[NI_MAXHOST];
    char service[NI_MAXSERV];
    if (::getnameinfo(raw, size, host, sizeof host, service, sizeof service, NI_NUMERICHOST | NI_NUMERICSERV) == 0) {
        ip = host;
        port = std::atoi(service);
    }
}

short wanted(int ssl_error) {
    if (ssl_error == SSL_ERROR_WANT_READ) return POLLIN;
    if (ssl_error == SSL_ERROR_WANT_WRITE) return POLLOUT;
    return 0;
}

Connection::Next next_for(short events) {
    if (events == POLLIN) return Connection::Next::Read;
    if (events == POLLOUT) return Connection::Next::Write;
    return Connection::Next::Close;
}

}  // namespace

Clock::time_point Pace::deadline(std::chrono::milliseconds grace, std::size_t rate) const {
    return since_ + grace + std::chrono::microseconds(bytes_ * 1'000'000 / std::max<std::size_t>(rate, 1));
}

Connection::Connection(int fd, SSL_CTX* tls, const Limits& limits, std::size_t max_body, const HeadCheck* head_check)
    : fd_(fd), limits_(limits), max_body_(max_body), phase_(Phase::Handshake), head_check_(head_check) {
    const int flags = ::fcntl(fd_, F_GETFL);
    if (flags >= 0) ::fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
    since_ = last_ = Clock::now();
    if (tls == nullptr) {
        begin_request();
        return;
    }
    ssl_ = SSL_new(tls);
    if (ssl_ != nullptr && SSL_set_fd(ssl_, fd_) != 1) {
        SSL_free(ssl_);
        ssl_ = nullptr;
    }
    // An idle session keeps no buffers.
    if (ssl_ != nullptr)
        SSL_set_mode(ssl_, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER | SSL_MODE_RELEASE_BUFFERS);
}

void Connection::begin_request() {
    phase_ = Phase::Head;
    since_ = last_ = Clock::now();
    frame_ = RequestFrame();
}

Connection::Next Connection::advance() {
    for (;;) {
        if (phase_ == Phase::Handshake) {
            if (ssl_ == nullptr) return Next::Close;
            ERR_clear_error();
            const int done = SSL_accept(ssl_);
            if (done != 1) {
                const Next next = next_for(wanted(SSL_get_error(ssl_, done)));
                ERR_clear_error();
                return next;
            }
            begin_request();
        } else if (phase_ == Phase::Continue || phase_ == Phase::Refused) {
            short events = 0;
            const ssize_t put = raw_write(interim_.data(), interim_.size(), events);
            if (put < 0) return next_for(events);
            interim_.erase(0, static_cast<std::size_t>(put));
            if (!interim_.empty()) continue;
            if (phase_ == Phase::Continue) {
                phase_ = Phase::Body;
                continue;
            }
            linger();
        } else if (phase_ == Phase::Lingering) {
            return drain();
        } else {
            if (auto next = judge()) return *next;
            if (phase_ == Phase::Continue || phase_ == Phase::Refused) continue;
            short events = 0;
            const ssize_t got = fill(events);
            if (got == 0) return Next::Close;
            if (got < 0) return next_for(events);
            if (phase_ == Phase::Idle) begin_request();
        }
    }
}

// Whether the bytes read make a request that a worker can take, or break a limit.
std::optional<Connection::Next> Connection::judge() {
    if (phase_ == Phase::Idle) return std::nullopt;
    if (spool_ >= 0) return judge_spooled();
    const std::string_view request = std::string_view(buffer_).substr(begin_);
    frame_.scan(request);
    if (const char* why = frame_.fault()) {
        refuse(refusal(400, "Bad Request: " + std::string(why)));
        return std::nullopt;
    }
    if (!frame_.head_complete()) {
        if (request.size() > limits_.head_bytes) return Next::Close;
        return std::nullopt;
    }
    const auto length = frame_.content_length();
    if (phase_ == Phase::Head) {
        // A body is judged by its head before any more of it is read, so that none that the server
        // refuses costs it memory or disk: one longer than the server takes too.
        if (head_check_ != nullptr && frame_.has_body()) {
            phase_ = Phase::Checking;
            return Next::Check;
        }
        if (begin_body()) return std::nullopt;
    }
    if (frame_.whole()) {
        handed_ = Handed::Whole;
        end_ = begin_ + frame_.size();
        if (frame_.chunked()) {
            const std::size_t body_at = begin_ + frame_.head_size();
            const std::string joined =
                as_one_chunk(std::string_view(buffer_).substr(body_at, frame_.size() - frame_.head_size()));
            buffer_.replace(body_at, frame_.size() - frame_.head_size(), joined);
            end_ = body_at + joined.size();
        }
    } else if ((length && *length > max_body_) || request.size() - frame_.head_size() > max_body_) {
        handed_ = Handed::Head;
        end_ = begin_ + frame_.head_size();
    } else if (request.size() - frame_.head_size() > limits_.whole_body_bytes) {
        // A server that judges long bodies by their heads takes none without a length.
        if (head_check_ != nullptr) {
            refuse(refusal(411, "Length Required: a body over " + std::to_string(limits_.whole_body_bytes) +
                                    " bytes needs a Content-Length"));
            return std::nullopt;
        }
        handed_ = Handed::Streaming;
    } else {
        return std::nullopt;
    }
    phase_ = Phase::Served;
    return Next::Ready;
}

// The body begins: its pace, and the interim reply that the client may wait for before it sends
// the body. True when that reply is to go out first.
bool Connection::begin_body() {
    phase_ = Phase::Body;
    body_.start();
    body_.add(buffer_.size() - begin_ - frame_.head_size());
    // The interim reply goes out from here; the line goes, so that the worker sends no other.
    if (const auto line = frame_.continue_line()) {
        buffer_.erase(begin_ + line->at, line->size);
        if (spool_ >= 0) head_end_ -= line->size;
        frame_ = RequestFrame();
        interim_ = kContinue;
        phase_ = Phase::Continue;
        return true;
    }
    return false;
}

void Connection::refuse(std::string reply) {
    interim_ = std::move(reply);
    phase_ = Phase::Refused;
    since_ = Clock::now();
}

void Connection::check_head() {
    const std::size_t head_size = frame_.head_size();
    HeadVerdict verdict;
    try {
        verdict = head_check_->check(parse_head(std::string_view(buffer_).substr(begin_, head_size)));
    } catch (const std::exception&) {
        return refuse(refusal(500, "Internal Server Error: the request could not be judged"));
    }
    if (verdict.status != 0) return refuse(refusal_reply(verdict.status, verdict.content_type, verdict.body));
    const auto length = frame_.content_length();
    // A check that lets a body pass that is longer than the server takes does not make it take it.
    if (length && *length > max_body_)
        return refuse(refusal(413, "Payload Too Large: a body over " + std::to_string(max_body_) + " bytes"));
    hold_ = std::move(verdict.hold);
    spooled_count_ = std::move(verdict.spooled);
    // A long body goes to the spool; one up to the whole body's size is read whole as before.
    if (length && *length > limits_.whole_body_bytes) {
        spool_ = open_spool(verdict.spool_folder.empty() ? head_check_->spool_folder : verdict.spool_folder);
        spool_read_ = 0;
        if (!verdict.spool_full.empty())
            spool_full_ = refusal_reply(500, verdict.content_type, verdict.spool_full);
        if (spool_ < 0) {
            return refuse(refusal(500, "Internal Server Error: the body cannot be received: " +
                                           core::os_error_text(errno, nullptr)));
        }
        body_length_ = *length;
        head_end_ = begin_ + head_size;
    } else if (length) {
        // A body read into memory holds what it announced, no more, taken by the request loop's
        // thread as it reads (fill), whose allocations its next bodies reuse.
        whole_size_ = begin_ + head_size + static_cast<std::size_t>(*length);
    }
    begin_body();
}

// A body that goes to the spool: moved there as it comes, and handed over once whole.
std::optional<Connection::Next> Connection::judge_spooled() {
    if (!spill()) {
        if (errno == ENOSPC && !spool_full_.empty()) {
            refuse(std::move(spool_full_));
        } else {
            refuse(refusal(500, "Internal Server Error: the body cannot be received: " +
                                    core::os_error_text(errno, nullptr)));
        }
        return std::nullopt;
    }
    if (spooled_ < body_length_) return std::nullopt;
    if (::lseek(spool_, 0, SEEK_SET) != 0) return Next::Close;
    handed_ = Handed::Spooled;
    end_ = head_end_;
    phase_ = Phase::Served;
    return Next::Ready;
}

// Moves the body's bytes read so far into the spool; false, with errno set, when it takes them not.
// Bytes past the body are dropped: such a connection closes after its reply.
bool Connection::spill() {
    const std::size_t have = buffer_.size() - head_end_;
    const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(have, body_length_ - spooled_));
    for (std::size_t put = 0; put < take;) {
        const ssize_t n = ::write(spool_, buffer_.data() + head_end_ + put, take - put);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = ENOSPC;
            return false;
        }
        put += static_cast<std::size_t>(n);
    }
    spooled_ += take;
    if (spooled_count_) *spooled_count_ += take;
    buffer_.resize(head_end_);
    return true;
}

Clock::time_point Connection::deadline() const {
    const auto quiet = last_ + limits_.step;
    switch (phase_) {
        case Phase::Handshake: return std::min(since_ + limits_.handshake, quiet);
        case Phase::Idle: return since_ + limits_.keep_alive;
        case Phase::Head: return std::min(since_ + limits_.headers, quiet);
        case Phase::Checking:
        case Phase::Refused: return since_ + limits_.step;
        case Phase::Lingering: return since_ + limits_.linger;
        case Phase::Continue:
        case Phase::Body:
        case Phase::Served: break;
    }
    return std::min(body_.deadline(limits_.step, limits_.min_bytes_per_second), quiet);
}

void Connection::let_go_of_hold() {
    hold_.reset();
    spooled_count_.reset();
}

void Connection::await_next_request() {
    ++served_;
    let_go_of_hold();
    whole_size_ = 0;
    buffer_.erase(0, std::max(begin_, end_));
    begin_ = end_ = 0;
    reply_.stop();
    if (buffer_.empty()) {
        std::string().swap(buffer_);
        phase_ = Phase::Idle;
        since_ = Clock::now();
    } else {
        // The next request's head holds what it has of memory, not what the last one had.
        buffer_.shrink_to_fit();
        begin_request();
    }
}

// The refusal has gone out: the connection says it sends no more (TLS close_notify, then the
// end of the stream), lets go of the body's spool and hold, and drains what the client still sends.
void Connection::linger() {
    let_go_of_body();
    std::string().swap(buffer_);
    begin_ = end_ = 0;
    if (ssl_ != nullptr) {
        ERR_clear_error();
        SSL_shutdown(ssl_);
        ERR_clear_error();
    }
    ::shutdown(fd_, SHUT_WR);
    phase_ = Phase::Lingering;
    since_ = Clock::now();
}

// Reads and drops what the client sends after the refusal, its TLS records unopened: Read while
// it may send more; Close once it has closed its side, failed, or sent more than the bounds allow.
Connection::Next Connection::drain() {
    std::array<char, 16 * 1024> chunk;
    for (;;) {
        const ssize_t got = ::recv(fd_, chunk.data(), chunk.size(), 0);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Next::Read;
        if (got <= 0) return Next::Close;
        dropped_ += static_cast<std::size_t>(got);
        if (dropped_ > limits_.linger_bytes) return Next::Close;
    }
}

void Connection::let_go_of_body() {
    if (spool_ >= 0) ::close(spool_);
    spool_ = -1;
    spool_full_.clear();
    let_go_of_hold();
}

void Connection::close(bool graceful) {
    let_go_of_body();
    if (fd_ < 0) return;
    if (ssl_ != nullptr) {
        if (graceful) SSL_shutdown(ssl_);
        SSL_free(ssl_);
        ssl_ = nullptr;
        ERR_clear_error();
    }
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    fd_ = -1;
}

bool Connection::is_readable() const {
    if (handed_ != Handed::Streaming || begin_ < buffer_.size()) return true;
    return (ssl_ != nullptr && SSL_pending(ssl_) > 0) || wait_until(fd_, POLLIN, read_deadline());
}

bool Connection::is_writable() const { return wait_until(fd_, POLLOUT, write_deadline()); }

ssize_t Connection::read(char* ptr, size_t size) {
    if (size == 0) return 0;
    if (handed_ == Handed::Spooled && begin_ == end_) {
        for (;;) {
            const ssize_t got = ::read(spool_, ptr, size);
            if (got > 0) {
                // What has been read is the worker's now: its blocks go back to the file system.
                ::fallocate(spool_, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(spool_read_), got);
                spool_read_ += static_cast<std::uint64_t>(got);
            }
            if (got >= 0 || errno != EINTR) return got;
        }
    }
    if (handed_ != Handed::Streaming) {
        const std::size_t n = std::min(size, end_ - begin_);
        std::memcpy(ptr, buffer_.data() + begin_, n);
        begin_ += n;
        // The parser keeps its own copy of the request.
        if (begin_ == buffer_.size()) {
            std::string().swap(buffer_);
            begin_ = end_ = 0;
        }
        return static_cast<ssize_t>(n);
    }
    if (begin_ == buffer_.size()) {
        buffer_.clear();
        begin_ = 0;
        const auto until = read_deadline();
        for (;;) {
            short events = 0;
            const ssize_t got = fill(events);
            if (got >= 0) {
                if (got == 0) return 0;
                break;
            }
            if (events == 0 || !wait_until(fd_, events, until)) return -1;
        }
    }
    const std::size_t n = std::min(size, buffer_.size() - begin_);
    std::memcpy(ptr, buffer_.data() + begin_, n);
    begin_ += n;
    return static_cast<ssize_t>(n);
}

ssize_t Connection::write(const char* ptr, size_t size) {
    if (size == 0) return 0;
    if (!reply_.started()) reply_.start();
    const auto until = write_deadline();
    for (;;) {
        short events = 0;
        const ssize_t put = raw_write(ptr, std::min<std::size_t>(size, INT_MAX), events);
        if (put > 0) {
            reply_.add(static_cast<std::size_t>(put));
            return put;
        }
        if (events == 0 || !wait_until(fd_, events, until)) return -1;
    }
}

void Connection::get_remote_ip_and_port(std::string& ip, int& port) const { address_of(fd_, true, ip, port); }
void Connection::get_local_ip_and_port(std::string& ip, int& port) const { address_of(fd_, false, ip, port); }

Clock::time_point Connection::read_deadline() const { return std::min(deadline(), Clock::now() + limits_.step); }

Clock::time_point Connection::write_deadline() const {
    const auto step = Clock::now() + limits_.step;
    return reply_.started() ? std::min(step, reply_.deadline(limits_.step, limits_.min_bytes_per_second)) : step;
}

// Reads what the socket has onto the buffer: the count, 0 at the end of the stream, or -1 with
// `events` set to what to wait for before trying again (0: give up).
ssize_t Connection::fill(short& events) {
    std::array<char, 16 * 1024> chunk;
    const ssize_t got = raw_read(chunk.data(), chunk.size(), events);
    if (got > 0) {
        if (buffer_.capacity() < whole_size_) buffer_.reserve(whole_size_);
        buffer_.append(chunk.data(), static_cast<std::size_t>(got));
        last_ = Clock::now();
        if (phase_ == Phase::Body || phase_ == Phase::Served) body_.add(static_cast<std::size_t>(got));
    }
    return got;
}

// One non-blocking read or write: the count (0: end of stream), or -1 with `events` set to what
// to wait for before trying again (0: give up).
ssize_t Connection::raw_read(char* ptr, std::size_t size, short& events) {
    if (ssl_ != nullptr) {
        ERR_clear_error();
        const int got = SSL_read(ssl_, ptr, static_cast<int>(size));
        if (got > 0) return got;
        const int error = SSL_get_error(ssl_, got);
        if (error == SSL_ERROR_ZERO_RETURN) return 0;
        events = wanted(error);
        ERR_clear_error();
        return -1;
    }
    for (;;) {
        const ssize_t got = ::recv(fd_, ptr, size, 0);
        if (got >= 0) return got;
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) events = POLLIN;
        return -1;
    }
}

ssize_t Connection::raw_write(const char* ptr, std::size_t size, short& events) {
    if (ssl_ != nullptr) {
        ERR_clear_error();
        const int put = SSL_write(ssl_, ptr, static_cast<int>(size));
        if (put > 0) return put;
        events = wanted(SSL_get_error(ssl_, put));
        ERR_clear_error();
        return -1;
    }
    for (;;) {
        const ssize_t put = ::send(fd_, ptr, size, MSG_NOSIGNAL);
        if (put >= 0) return put;
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) events = POLLOUT;
        return -1;
    }
}

}  // namespace quvenor::net
