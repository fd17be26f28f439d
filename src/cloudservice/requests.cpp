#include "cloudservice/requests.hpp"

#include <openssl/ssl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <optional>

#include "cloudservice/demo_account.hpp"
#include "cloudservice/secrets.hpp"
#include "cloudservice/user_folder.hpp"
#include "core/digest.hpp"
#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/json.hpp"

namespace quvenor::cloudservice {

namespace {

void reply(httplib::Response& res, int status, const core::Value& body) {
    res.status = status;
    res.set_content(core::json::dumps(body), "application/json");
}

void reply_error(httplib::Response& res, int status, const std::string& message) {
    reply(res, status, core::Value::dict({{"error", message}}));
}

// Whether a body follows the headers. Without a length or chunks there is none, and reading
// would wait for the client to close the connection.
bool has_body(const httplib::Request& req) {
    return req.has_header("Content-Length") || req.get_header_value("Transfer-Encoding") == "chunked";
}

// Reads and drops a body nobody needs. The library reads a form only part by part.
void drain(const httplib::Request& req, const httplib::ContentReader* content) {
    if (!content || !has_body(req)) return;
    auto drop = [](const char*, std::size_t) { return true; };
    if (req.is_multipart_form_data()) {
        (*content)([](const httplib::MultipartFormData&) { return true; }, drop);
    } else {
        (*content)(drop);
    }
}

// Where a path leads: the request kind (empty for /login, whose kind its headers give), the
// method it takes and, for a per-user path, the userid.
struct Route {
    std::string kind;
    std::string method = "GET";
    std::string userid;
};

std::optional<Route> find_route(const std::string& path) {
    if (path == "/v0/login") return Route{};
    if (path == "/v0/ping") return Route{"ping", "GET", ""};
    if (path == "/v0/htmlreport") return Route{"htmlreport", "GET", ""};
    const std::string prefix = "/v0/users/";
    if (path.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
    const std::string rest = path.substr(prefix.size());
    auto slash = rest.find('/');
    if (slash == 0 || slash == std::string::npos) return std::nullopt;
    std::string userid = rest.substr(0, slash);
    std::string action = rest.substr(slash + 1);
    for (const char* get : {"startrpc", "terminate", "wipe", "download", "crc32", "stopcause"}) {
        if (action == get) return Route{action, "GET", userid};
    }
    if (action == "upload") return Route{action, "POST", userid};
    return std::nullopt;
}

// The part of an upload's body around the file: the boundaries and the part's headers.
constexpr std::uint64_t kFormFraming = 64 * 1024;
// Room that no count bounds: the kernel does.
constexpr std::uint64_t kUnbounded = ~std::uint64_t(0);

std::string folder_limit_text(std::uint64_t limit) {
    return "the user's folder would be larger than its limit of " + std::to_string(limit >> 20) +
           " MiB; remove files from it first";
}

std::string reserve_text(const DiskReserve& reserve) {
    return "the service's file system is nearly full; it keeps " + std::to_string(reserve.bytes() >> 20) +
           " MiB free for itself and the other users";
}

std::string error_body(const std::string& message) { return core::json::dumps(core::Value::dict({{"error", message}})); }

net::HeadVerdict refused(int status, const std::string& message) {
    return {.status = status,
            .content_type = "application/json",
            .body = error_body(message),
            .hold = nullptr,
            .spooled = nullptr,
            .spool_folder = "",
            .spool_full = ""};
}

// Whether the client of `req` has closed its connection, or it broke.
bool client_left(const httplib::Request& req) {
    const int fd = req.ssl != nullptr ? SSL_get_fd(req.ssl) : -1;
    pollfd connection{fd, POLLRDHUP, 0};
    return fd >= 0 && ::poll(&connection, 1, 0) > 0 && (connection.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

// A password change carries the two digests; the logins name their activity.
std::string login_kind(const httplib::Request& req) {
    if (req.has_header("oldmd5") || req.has_header("newmd5")) return "passwd";
    const std::string activity = req.get_header_value("activity");
    return activity == "token_login" || activity == "email_login" ? activity : "";
}

}  // namespace

Requests::Requests(AccountStore& accounts, BackendPool& backends, UserSpaces& spaces, ForceHooks& hooks)
    : accounts_(accounts), backends_(backends), spaces_(spaces), hooks_(hooks) {}

void Requests::handle(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader* content) {
    auto route = find_route(req.path);
    if (!route) {
        drain(req, content);
        return reply_error(res, 404, "not found");
    }
    if (req.method != route->method) {
        drain(req, content);
        return reply_error(res, 405, "method not allowed");
    }
    const std::string kind = route->kind.empty() ? login_kind(req) : route->kind;
    if (kind.empty()) return reply_error(res, 400, "unknown login activity");
    if (auto forced = hooks_.take(kind)) {
        drain(req, content);
        if (*forced >= 200 && *forced < 300) return reply(res, *forced, core::Value::dict());
        return reply_error(res, *forced, "forced");
    }
    if (!route->userid.empty()) return user_request(kind, route->userid, req, res, content);
    if (kind == "ping" || kind == "htmlreport") return reply(res, 200, core::Value::dict());
    login(kind, req, res);
}

net::HeadVerdict Requests::check_head(const net::RequestHead& head) {
    const std::string& target = head.target;
    const auto route = find_route(httplib::detail::decode_url(target.substr(0, target.find('?')), false));
    if (!route) return refused(404, "not found");
    if (head.method != route->method) return refused(405, "method not allowed");
    if (route->kind != "upload" || head.content_length > kMaxBodyBytes)
        return refused(413, "the request's body is too large");
    const auto account = core::files::is_base_name(route->userid) ? accounts_.find_by_token(head.header("token"))
                                                                   : std::nullopt;
    if (!account || account->userid != route->userid) return refused(403, "forbidden");
    const std::uint64_t limit = backends_.limits().folder_bytes;
    const std::string& userid = route->userid;
    // The default account is every client's that has none of its own, and its password is
    // published: its places and its folder's room are each login session's, so that no client
    // holds them from the others.
    const auto demo = demo_account();
    const std::string session = demo && account->email == demo->email ? secrets::token_digest(head.header("token")) : "";
    UploadsInProgress::Reservation reservation;
    if (spaces_.bounded()) {
        // Her own file system bounds what her bodies take, at any moment: the spool goes there,
        // and a body longer than what is free there now is not read at all.
        try {
            spaces_.prepare(userid);
        } catch (const core::Error& e) {
            return refused(500, std::string("the file could not be stored: ") + e.what());
        }
        if (head.content_length > spaces_.free_bytes(userid))
            return refused(500, "the file could not be stored: " + folder_limit_text(limit));
        reservation = uploads_.reserve(userid, head.content_length, kUnbounded, kUnbounded, kUnbounded, session);
    } else {
        // The body must fit what is left of the folder's limit beside the account's other bodies
        // in progress, and the disk above the reserve beside every account's. The file it
        // replaces, named inside the body, is not known yet: the account's one body in progress
        // may be that of a file that replaces another, and needs room within the limit alone (its
        // store then counts the file it replaces).
        const std::uint64_t used = backends_.folders().of(userid);
        const std::uint64_t folder_room = limit - std::min(limit, used) + kFormFraming;
        const std::uint64_t disk_room = backends_.reserve().room() + kFormFraming;
        reservation =
            uploads_.reserve(userid, head.content_length, folder_room, limit + kFormFraming, disk_room, session);
    }
    switch (reservation.outcome) {
        case UploadsInProgress::Outcome::TooMany:
            return refused(503, std::string(session.empty() ? "the account" : "this session of the account") +
                                    " has " + std::to_string(MAX_UPLOADS_PER_ACCOUNT) +
                                    " uploads in progress; send this one when one of them has ended");
        case UploadsInProgress::Outcome::NoRoom:
            return refused(500, "the file could not be stored: " + folder_limit_text(limit) +
                                    (reservation.others ? " (uploads in progress counted)" : ""));
        case UploadsInProgress::Outcome::NoDisk:
            return refused(500, "the file could not be stored: " + reserve_text(backends_.reserve()));
        case UploadsInProgress::Outcome::Reserved: break;
    }
    if (!spaces_.bounded())
        return {.status = 0,
                .content_type = "",
                .body = "",
                .hold = std::move(reservation.hold),
                .spooled = std::move(reservation.written),
                .spool_folder = "",
                .spool_full = ""};
    return {.status = 0,
            .content_type = "application/json",
            .body = "",
            .hold = std::move(reservation.hold),
            .spooled = nullptr,
            .spool_folder = spaces_.uploads_of(userid),
            .spool_full = error_body("the file could not be stored: " + folder_limit_text(limit))};
}

core::Value Requests::login_reply(const Account& account, const std::string& key_token, const std::string& session,
                                  const httplib::Request& req) const {
    // The key keeps the client on the name it came in by: "127.0.0.1" when that was the address,
    // else "localhost". Both are names of the service's certificate; nothing else is taken over.
    const std::string host = req.get_header_value("Host");
    const char* server = host == "127.0.0.1" || host.rfind("127.0.0.1:", 0) == 0 ? "127.0.0.1" : "localhost";
    const std::string key = core::json::dumps(core::Value::dict(
        {{"userid", account.userid}, {"token", key_token}, {"server", server}, {"port", port_}}));
    return core::Value::dict({{"userid", account.userid}, {"token", session}, {"key", key}});
}

void Requests::login(const std::string& kind, const httplib::Request& req, httplib::Response& res) {
    if (kind == "passwd") {
        using Change = AccountStore::PasswordChange;
        const std::string token = req.get_header_value("token");
        // The default account is every client's that has none of its own: a new password would
        // lock all the others out.
        const auto demo = demo_account();
        const auto account = accounts_.find_by_token(token);
        if (demo && account && account->email == demo->email)
            return reply_error(res, 403,
                               "the password of the default account " + demo->email +
                                   " cannot be changed: every client without an account of its own shares it; "
                                   "ask for an account of your own");
        switch (accounts_.change_password(token, req.get_header_value("oldmd5"), req.get_header_value("newmd5"))) {
            case Change::Changed:
                end_other_run(token);
                return reply(res, 200, core::Value::dict({{"changed", true}}));
            case Change::UnknownToken:
                return reply_error(res, 401, "unknown token");
            case Change::WrongOldDigest:
                return reply_error(res, 400, "the old password does not match");
            case Change::BadNewDigest:
                return reply_error(res, 400, "the new password digest is not an MD5 hex text");
        }
    }
    // A new session never ends the one that holds the account's backend.
    const auto holder = [this](const std::string& userid) { return backends_.holder(userid); };
    if (kind == "token_login") {
        // A key login is a session of its own: two runs that share a key file are told apart.
        const std::string token = req.get_header_value("Token");
        const auto account = accounts_.find_by_token(token);
        const std::string named = req.get_header_value("Userid");
        if (!account || (!named.empty() && named != account->userid)) return reply_error(res, 400, "token refused");
        const auto session = accounts_.login_by_token(token, holder);
        if (!session) return reply_error(res, 400, "token refused");
        return reply(res, 200, login_reply(session->account, token, session->token, req));
    }
    const auto session = accounts_.login(req.get_header_value("login"), req.get_header_value("hash"), holder);
    if (!session) return reply_error(res, 401, "wrong e-mail address or password");
    reply(res, 200, login_reply(session->account, session->token, session->token, req));
}

void Requests::end_other_run(const std::string& token) {
    const auto account = accounts_.find_by_token(token);
    if (!account) return;
    const std::string held = backends_.holder(account->userid);
    if (!held.empty() && held != secrets::token_digest(token)) backends_.terminate(account->userid, held);
}

void Requests::user_request(const std::string& kind, const std::string& userid, const httplib::Request& req,
                            httplib::Response& res, const httplib::ContentReader* content) {
    // The run's session, named by its token's digest.
    const std::string token = req.get_header_value("token");
    const auto account = core::files::is_base_name(userid) ? accounts_.find_by_token(token) : std::nullopt;
    if (!account || account->userid != userid) {
        drain(req, content);
        return reply_error(res, 403, "forbidden");
    }
    const std::string session = secrets::token_digest(token);
    backends_.touch(userid, session);
    if (kind == "upload") return upload(userid, req, res, content);
    if (kind == "download" || kind == "crc32") return send_file(kind, userid, req, res);
    if (kind == "wipe") {
        // Only a walk tells what a wipe left, whether it ended well or not.
        try {
            UserFolder(spaces_.folder_of(userid)).wipe();
        } catch (...) {
            backends_.folders().forget(userid);
            throw;
        }
        backends_.folders().forget(userid);
        return reply(res, 200, core::Value::dict());
    }
    if (kind == "stopcause") {
        // Why the service stopped the backend of this session's run, for its client to tell.
        const auto cause = backends_.stop_cause(userid, session);
        return reply(res, 200, cause ? core::Value::dict({{"stopped", *cause}}) : core::Value::dict());
    }
    if (kind == "terminate") {
        if (!backends_.terminate(userid, session)) return reply_error(res, 400, "no backend runs");
        return reply(res, 200, core::Value::dict());
    }
    try {
        spaces_.prepare(userid);  // the backend's user folder must exist
        // One run of an account at a time: the start of another waits here for a while, then in
        // the client's queue.
        const std::optional<int> port = backends_.start(userid, session, [&req] { return client_left(req); });
        if (!port) return reply_error(res, 529, "another run of the account is using its backend");
        reply(res, 200, core::Value::dict({{"rpcport", *port}}));
    } catch (const core::Error& e) {
        reply_error(res, 500, std::string("the backend did not start: ") + e.what());
    }
}

void Requests::send_file(const std::string& kind, const std::string& userid, const httplib::Request& req,
                         httplib::Response& res) {
    if (!req.has_param("file")) return reply_error(res, 400, "no file named");
    UniqueFd file;
    try {
        file = UserFolder(spaces_.folder_of(userid)).open_regular(req.get_param_value("file"));
    } catch (const core::ValueError& e) {
        return reply_error(res, 400, e.what());
    }
    if (!file) return reply_error(res, 404, "no such file");
    if (kind == "crc32") {
        // The core's file CRC-32 reads the file already opened inside the folder.
        const std::string crc = core::digest::file_crc32("/proc/self/fd/" + std::to_string(file.get()));
        return reply(res, 200, core::Value::dict({{"crc32", crc}}));
    }
    struct stat st{};
    if (::fstat(file.get(), &st) != 0) core::OSError::raise(errno);
    auto shared = std::make_shared<UniqueFd>(std::move(file));
    res.status = 200;
    res.set_content_provider(static_cast<std::size_t>(st.st_size), "application/octet-stream",
                             [shared](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                 char block[65536];
                                 ssize_t got = ::pread(shared->get(), block, std::min(length, sizeof block),
                                                       static_cast<off_t>(offset));
                                 return got > 0 && sink.write(block, static_cast<std::size_t>(got));
                             });
}

void Requests::upload(const std::string& userid, const httplib::Request& req, httplib::Response& res,
                      const httplib::ContentReader* content) {
    if (!content || !has_body(req) || !req.is_multipart_form_data()) {
        drain(req, content);
        return reply_error(res, 400, "the upload is not a multipart form");
    }
    const std::string dirname = req.has_param("dirname") ? req.get_param_value("dirname") : "";
    try {
        if (req.has_param("dirname")) UserFolder::components(dirname);
    } catch (const core::ValueError& e) {
        drain(req, content);
        return reply_error(res, 400, e.what());
    }
    // The whole body is read whatever happens; only a valid part "file" is stored.
    std::optional<UserFolder::NewFile> file;
    std::string refusal;
    std::string failure;
    bool seen = false;
    bool storing = false;
    // The bytes that the user's folder may still take: the file it replaces makes room.
    const std::uint64_t limit = backends_.limits().folder_bytes;
    std::uint64_t room = 0;
    std::string full;
    const bool complete = (*content)(
        [&](const httplib::MultipartFormData& part) {
            storing = false;
            if (part.name != "file" || seen) return true;
            seen = true;
            try {
                spaces_.prepare(userid);
                const UserFolder folder(spaces_.folder_of(userid));
                file.emplace(folder.create(dirname, part.filename, spaces_.uploads_of(userid)));
                if (spaces_.bounded()) {
                    room = kUnbounded;
                } else {
                    const std::string path = dirname.empty() ? part.filename : dirname + "/" + part.filename;
                    const std::uint64_t tallied = backends_.folders().of(userid);
                    const std::uint64_t used = tallied - std::min(tallied, folder.taken_by(path));
                    room = std::min(limit - std::min(limit, used), backends_.reserve().room());
                }
                storing = true;
            } catch (const core::ValueError& e) {
                refusal = e.what();
            } catch (const std::exception& e) {
                failure = e.what();
            }
            return true;
        },
        [&](const char* data, std::size_t size) {
            if (!storing) return true;
            if (size > room) {
                full = backends_.reserve().room() < size ? reserve_text(backends_.reserve()) : folder_limit_text(limit);
                storing = false;
                file.reset();
                return true;
            }
            room -= size;
            try {
                file->write(std::string_view(data, size));
            } catch (const core::OSError& e) {
                // Her own file system is full.
                if (e.error_number() == ENOSPC) {
                    full = folder_limit_text(limit);
                } else {
                    failure = e.what();
                }
                storing = false;
                file.reset();
            } catch (const std::exception& e) {
                failure = e.what();
                storing = false;
                file.reset();
            }
            return true;
        });
    if (!complete) return reply_error(res, 400, "the upload ended early");
    if (!refusal.empty()) return reply_error(res, 400, refusal);
    if (!full.empty()) return reply_error(res, 500, "the file could not be stored: " + full);
    if (!failure.empty()) return reply_error(res, 500, "the file could not be stored");
    if (!file) return reply_error(res, 400, "no form part named file");
    try {
        const auto stored = file->commit();
        if (!spaces_.bounded()) backends_.folders().change(userid, stored.added, stored.removed);
    } catch (const core::ValueError& e) {
        return reply_error(res, 400, e.what());
    } catch (const core::OSError& e) {
        if (e.error_number() != ENOSPC) throw;
        return reply_error(res, 500, "the file could not be stored: " + folder_limit_text(limit));
    }
    reply(res, 200, core::Value::dict());
}

}  // namespace quvenor::cloudservice
