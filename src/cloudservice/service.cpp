#include "cloudservice/service.hpp"

#include <openssl/ssl.h>
#include <sys/socket.h>

#include <chrono>
#include <utility>

#include "cloudservice/accounts.hpp"
#include "cloudservice/backends.hpp"
#include "cloudservice/certificates.hpp"
#include "cloudservice/request_log.hpp"
#include "cloudservice/requests.hpp"
#include "cloudservice/user_folder.hpp"
#include "cloudservice/user_spaces.hpp"
#include "core/errors.hpp"
#include "core/json.hpp"
#include "net/guarded_server.hpp"

namespace quvenor::cloudservice {

namespace {

const char* const kLoopback = "127.0.0.1";

// Many clients at once, slow ones among them: a connection holds one of the threads only while its
// request is served, and a burst of connections waits in the backlog.
net::Limits connection_limits() {
    net::Limits limits;
    limits.threads = 128;
    limits.backlog = 1024;
    limits.requests_per_connection = 5;
    // The uploads of up to 1 MiB that are read into memory, of every account: the default
    // account's many sessions have 8 each.
    limits.unfinished_bodies_bytes = std::size_t{64} << 20;
    return limits;
}

net::TlsContext key_pair(const std::string& pemdir) {
    net::TlsContext ctx = net::server_tls_context();
    if (SSL_CTX_use_certificate_chain_file(ctx.get(), (pemdir + "/fullchain.pem").c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx.get(), (pemdir + "/privkey.pem").c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_check_private_key(ctx.get()) != 1)
        throw core::RuntimeError("the TLS key pair in " + pemdir + " cannot be used");
    return ctx;
}

// SO_REUSEADDR only: the library's default SO_REUSEPORT would let a second instance share the port.
void socket_options(socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}

void json_error(httplib::Response& res, int status, const std::string& message) {
    res.status = status;
    res.set_content(core::json::dumps(core::Value::dict({{"error", message}})), "application/json");
}

// The headers as the client sent them, without the ones the library adds for the peer's address.
std::vector<std::pair<std::string, std::string>> received_headers(const httplib::Headers& headers) {
    std::vector<std::pair<std::string, std::string>> entries;
    for (const auto& [name, value] : headers) {
        if (name != "REMOTE_ADDR" && name != "REMOTE_PORT" && name != "LOCAL_ADDR" && name != "LOCAL_PORT")
            entries.emplace_back(name, value);
    }
    return entries;
}

// The log entry of a request refused at its head, as the library would have parsed it.
LoggedRequest logged_head(const net::RequestHead& head, int status) {
    const std::size_t query = head.target.find('?');
    httplib::Params params;
    if (query != std::string::npos) httplib::detail::parse_query_text(head.target.substr(query + 1), params);
    return {head.method, httplib::detail::decode_url(head.target.substr(0, query), false),
            {params.begin(), params.end()}, head.headers, status};
}

}  // namespace

struct Service::Parts {
    Parts(const StateFolder& state, std::string backend_program, const BackendTimes& times,
          const SandboxLimits& limits, ForceHooks& hooks)
        : accounts(state),
          spaces(state, limits.folder_bytes, DiskReserve(state.root, limits.reserve_bytes)),
          backends({.program = std::move(backend_program),
                    .state_root = state.root,
                    .users_root = state.users(),
                    .pemdir = backend_pemdir(state.pem()),
                    .logdir = state.logs(),
                    .databases = state.backend_databases(),
                    .record = state.backends_record(),
                    .times = times,
                    .limits = limits,
                    // Waiting starts hold workers: most of them stay for the other requests.
                    .max_waiting = connection_limits().threads / 4,
                    .kernel_bounds_folders = spaces.bounded()}),
          log(state.requests_log()),
          requests(accounts, backends, spaces, hooks),
          server(key_pair(state.pem()), connection_limits()) {}

    AccountStore accounts;
    // Before the backends, which end first: their files lie on the users' file systems.
    UserSpaces spaces;
    BackendPool backends;
    RequestLog log;
    Requests requests;
    net::GuardedServer server;
};

Service::Service(const StateFolder& state, std::string backend_program, const BackendTimes& times,
                 const SandboxLimits& limits, ForceHooks& hooks) {
    ensure_key_pair(state.pem());
    remove_stale_uploads(state.uploads());
    parts_ = std::make_unique<Parts>(state, std::move(backend_program), times, limits, hooks);
    // Once the backends that an earlier service left are stopped (BackendPool), nothing holds them.
    parts_->spaces.attach_all();
    parts_->accounts.create_file();
    auto& server = parts_->server;
    server.set_socket_options(socket_options);
    server.set_payload_max_length(kMaxBodyBytes);
    Requests& requests = parts_->requests;
    auto plain = [&requests](const httplib::Request& req, httplib::Response& res) {
        requests.handle(req, res, nullptr);
    };
    auto with_body = [&requests](const httplib::Request& req, httplib::Response& res,
                                 const httplib::ContentReader& content) { requests.handle(req, res, &content); };
    server.Get(".*", plain);
    server.Options(".*", plain);
    server.Post(".*", with_body);
    server.Put(".*", with_body);
    server.Patch(".*", with_body);
    server.Delete(".*", with_body);
    server.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
        json_error(res, 500, "internal error");
    });
    server.set_error_handler([](const httplib::Request&, httplib::Response& res) {
        if (res.body.empty()) json_error(res, res.status, "the request was refused with status " + std::to_string(res.status));
    });
    // Logged before the reply goes out, so that a client that has its reply finds the line.
    RequestLog& log = parts_->log;
    // A body is judged by its head first; a refused one is logged as the others are.
    server.set_head_check({.check =
                               [&requests, &log](const net::RequestHead& head) {
                                   net::HeadVerdict verdict = requests.check_head(head);
                                   if (verdict.status != 0) log.write(logged_head(head, verdict.status));
                                   return verdict;
                               },
                           .spool_folder = state.uploads()});
    server.set_post_routing_handler([&log](const httplib::Request& req, httplib::Response& res) {
        LoggedRequest entry{req.method, req.path, {req.params.begin(), req.params.end()}, received_headers(req.headers),
                            res.status};
        log.write(entry);
    });
}

Service::~Service() = default;

int Service::bind(int port) {
    auto& server = parts_->server;
    net::raise_open_file_limit();
    const int bound = server.bind(kLoopback, port);
    if (bound <= 0) throw core::RuntimeError("cannot listen on " + std::string(kLoopback) + ":" + std::to_string(port));
    parts_->requests.set_port(bound);
    return bound;
}

void Service::serve() {
    parts_->server.listen_after_bind();
    parts_->backends.terminate_all();
}

bool Service::running() const { return parts_->server.is_running(); }

const std::optional<std::string>& Service::backend_problem() const { return parts_->backends.sandbox_problem(); }

bool Service::backends_have_own_uids() const { return parts_->backends.own_uids(); }

bool Service::backends_have_ipc_limits() const { return parts_->backends.ipc_limits(); }

const std::optional<std::string>& Service::folders_counted() const { return parts_->spaces.counted(); }

void Service::stop() {
    parts_->backends.begin_shutdown();
    parts_->server.stop();
}

}  // namespace quvenor::cloudservice
