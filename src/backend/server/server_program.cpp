#include "backend/server/server_program.hpp"

#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <pthread.h>
#include <openssl/pem.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>
#include <thread>

#include "backend/jobs/backend.hpp"
#include "backend/jobs/version.hpp"
#include "backend/server/csv_user_store.hpp"
#include "backend/server/document_type.hpp"
#include "backend/server/rpc_service.hpp"
#include "backend/server/stop.hpp"
#include "core/args.hpp"
#include "core/commands.hpp"
#include "core/errors.hpp"
#include "core/exit_status.hpp"
#include "core/logme.hpp"
#include "core/pytext.hpp"
#include "net/guarded_server.hpp"

namespace quvenor::server {

namespace {

constexpr const char* kProgram = "ostrelle-server";
constexpr std::size_t kMaxRequestBytes = std::size_t{1} << 20;

// Requests are read as they come and served at the same time, one request a connection, so an
// idle or slow client holds only its own connection, and only for seconds; the operations still
// run one job at a time.
net::Limits connection_limits() {
    net::Limits limits;
    limits.threads = 32;
    limits.requests_per_connection = 1;
    return limits;
}

core::args::Parser option_parser() {
    using core::args::Action;
    using core::args::Type;
    return core::args::Parser({
        .prog = kProgram,
        .description = "Ostrelle(tm) RPC Server v" + core::py::float_repr(jobs::VERSION),
        .arguments = {{.flags = {"-port"}, .default_value = 8081, .type = Type::Int, .help = "Listen on port"},
                      {.flags = {"-local"}, .action = Action::StoreTrue, .help = "Run locally"},
                      {.flags = {"-nossl"}, .action = Action::StoreTrue, .help = "Runs on http instead of https"},
                      {.flags = {"-usersdir"}, .default_value = "users",
                       .help = "Location of the users directory (default=users)"},
                      {.flags = {"-pemdir"}, .default_value = "private", .help = "Directory for SSL key files (default=private)"},
                      {.flags = {"-logdir"}, .default_value = "logs", .help = "Ostrelle logfile directory"}},
    });
}

// A file that cannot be opened is an OSError with Python's text, before OpenSSL tries it.
void check_readable(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) core::OSError::raise(errno, path);
    ::close(fd);
}

[[noreturn]] void raise_tls_error(const std::string& what) {
    char reason[256] = "unknown error";
    if (const unsigned long code = ERR_get_error(); code != 0) ERR_error_string_n(code, reason, sizeof reason);
    ERR_clear_error();
    throw core::Error("SSLError", what + ": " + reason);
}

// A descriptor number named by the environment variable `name`.
int descriptor(const std::string& name, const std::string& value) {
    std::size_t used = 0;
    int fd = -1;
    try {
        fd = std::stoi(value, &used);
    } catch (const std::exception&) {
    }
    if (fd < 0 || used != value.size()) throw core::ValueError(name + " is not a descriptor number: " + value);
    return fd;
}

// The PEM key read from `fd`, which is closed; the key's bytes are wiped from the buffer.
void use_private_key(SSL_CTX& ctx, int fd, const std::string& what) {
    std::string text;
    char block[4096];
    for (;;) {
        const ssize_t got = ::read(fd, block, sizeof block);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            const int error = errno;
            ::close(fd);
            core::OSError::raise(error, what);
        }
        if (got == 0) break;
        text.append(block, static_cast<std::size_t>(got));
    }
    ::close(fd);
    OPENSSL_cleanse(block, sizeof block);
    BIO* bio = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
    EVP_PKEY* key = bio != nullptr ? PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr) : nullptr;
    BIO_free(bio);
    OPENSSL_cleanse(text.data(), text.size());
    const bool used = key != nullptr && SSL_CTX_use_PrivateKey(&ctx, key) == 1;
    EVP_PKEY_free(key);
    if (!used) raise_tls_error(what);
}

// The server's key pair: the certificate chain of `pemdir` and the private key read from `key_fd`
// when one is handed in, else that of `pemdir`; no client certificates are asked for. A key handed
// in stays in this process alone: the programs it runs may not read its memory.
void set_up_tls(SSL_CTX& ctx, const std::string& pemdir, const std::optional<int>& key_fd) {
    const std::string chain = pemdir + "/fullchain.pem";
    check_readable(chain);
    if (SSL_CTX_use_certificate_chain_file(&ctx, chain.c_str()) != 1) raise_tls_error(chain);
    const std::string key = key_fd ? "RPCSERVER_KEY_FD " + std::to_string(*key_fd) : pemdir + "/privkey.pem";
    if (key_fd) {
        if (::prctl(PR_SET_DUMPABLE, 0) != 0) core::OSError::raise(errno, key);
        use_private_key(ctx, *key_fd, key);
    } else {
        check_readable(key);
        if (SSL_CTX_use_PrivateKey_file(&ctx, key.c_str(), SSL_FILETYPE_PEM) != 1) raise_tls_error(key);
    }
    if (SSL_CTX_check_private_key(&ctx) != 1) raise_tls_error(key);
}

// The listening server, shared with the signal thread, which may stop it at any time.
struct Listener {
    std::mutex mutex;
    httplib::Server* http = nullptr;
    std::atomic<bool> over{false};  // listening has ended or will not begin

    // Waits until the server listens, or until it will not, and stops it.
    void stop() {
        while (!over.load()) {
            {
                std::lock_guard lock(mutex);
                if (http != nullptr && http->is_running()) {
                    http->stop();
                    return;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
};

struct Shared {
    jobs::Backend backend;
    Listener listener;
};

void take_sigterm(std::shared_ptr<Shared> shared, sigset_t set, StopHooks hooks) {
    while (true) {
        int signum = 0;
        if (::sigwait(&set, &signum) == 0) signalhandler(signum, shared->backend, hooks);
    }
}

int serve(const core::Value& options, const ProgramEnvironment& env, const sigset_t& sigterm) {
    const auto port = options["port"].as_int();
    const bool nossl = options["nossl"].truthy();
    const bool local = options["local"].truthy();
    const std::string address = local ? "localhost" : "0.0.0.0";
    const std::string& pemdir = options["pemdir"].as_str();
    const auto handed = [](const char* name, const std::optional<std::string>& value) {
        return value ? std::optional<int>(descriptor(name, *value)) : std::nullopt;
    };
    const std::optional<int> listen_fd = handed("RPCSERVER_LISTEN_FD", env.listen_fd_variable);
    const std::optional<int> key_fd = handed("RPCSERVER_KEY_FD", env.key_fd_variable);
    if (nossl) std::cout << "Warning: -nossl: session tokens travel in the clear." << std::endl;

    auto shared = std::make_shared<Shared>();
    struct ListeningOver {
        Listener& listener;
        ~ListeningOver() { listener.over.store(true); }
    } listening_over{shared->listener};
    jobs::Backend& backend = shared->backend;
    // Job logs in the -logdir folder; SIGTERM is taken by a thread of its own.
    backend.set_logdir(options["logdir"].as_str());
    const StopHooks hooks{std::cout, env.end_process, [shared] { shared->listener.stop(); }};
    std::thread(take_sigterm, shared, sigterm, hooks).detach();

    // The user database: the cloud's, else RPCSERVER_USERDB, else users.csv of the -pemdir folder.
    UserDatabaseSettings settings =
        choose_user_database(env.aws, env.userdb_variable, pemdir, options["usersdir"].as_str());
    settings.only_userid = env.userid_variable;
    backend.set_database(std::make_shared<CsvUserStore>(settings));

    // The XML-RPC server and its remote methods on /RPC2, over TLS unless -nossl.
    net::TlsContext tls = nossl ? nullptr : net::server_tls_context();
    SSL_CTX* const tls_context = tls.get();
    net::raise_open_file_limit();
    const auto http = std::make_unique<net::GuardedServer>(std::move(tls), connection_limits());
    http->set_payload_max_length(kMaxRequestBytes);
    http->set_socket_options([](socket_t sock) {
        const int yes = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    const RpcService rpc(backend);
    http->Post("/RPC2", [&rpc](const httplib::Request& request, httplib::Response& response) {
        if (holds_document_type(request.body)) {
            response.status = 400;
            response.set_content("XML-RPC requests hold no document type declaration\n", "text/plain");
            return;
        }
        response.set_content(rpc.handle(request.body), "text/xml");
    });
    // The messages name the port bound, which -port 0 leaves to the system.
    errno = 0;
    const int bound = listen_fd ? http->adopt(*listen_fd) : http->bind(address, static_cast<int>(port));
    const int bind_error = errno;
    const std::string endpoint = address + ":" + std::to_string(bound > 0 ? bound : port);
    std::cout << "Starting RPC server on: " << endpoint << (local ? "" : " (all interfaces; -local for localhost only)")
              << std::endl;
    if (bound <= 0) {
        if (bind_error != 0) core::OSError::raise(bind_error);
        throw core::OSError("cannot listen on " + endpoint);
    }
    // The key pair of the -pemdir folder, read once the socket listens.
    if (tls_context != nullptr) set_up_tls(*tls_context, pemdir, key_fd);
    {
        std::lock_guard lock(shared->listener.mutex);
        shared->listener.http = http.get();
    }
    std::cout << "RPC server running on: " << endpoint << std::endl;
    // Requests are served until a terminate or kill request, or SIGTERM, ends the serving.
    if (!backend.server_terminate()) http->listen_after_bind();
    {
        std::lock_guard lock(shared->listener.mutex);
        shared->listener.http = nullptr;
    }
    std::cout << "Terminating RPC server running on: " << endpoint << std::endl;
    // A build started by the last request would run on while the program closes down.
    if (backend.isBusy()) env.end_process();
    return 0;
}

}  // namespace

int run_server(const std::vector<std::string>& args, const ProgramEnvironment& env) {
    sigset_t sigterm;
    sigemptyset(&sigterm);
    sigaddset(&sigterm, SIGTERM);
    ::pthread_sigmask(SIG_BLOCK, &sigterm, nullptr);

    std::cout << jobs::ABOUT() << std::endl;
    try {
        const core::Value options = option_parser().parse(args, std::cout, std::cerr);
        // The compute commands' debug log, once for the life of the process.
        core::logme::set_up();
        return serve(options, env, sigterm);
    } catch (...) {
        return core::exit_status::from_ending(kProgram, std::current_exception());
    }
}

int server_main(int argc, char** argv, void (*end_process)()) {
    core::commands::set_program(argv[0]);
    const auto variable = [](const char* name) {
        const char* value = std::getenv(name);
        return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
    };
    const NoAws aws;
    const ProgramEnvironment env{aws,
                                 variable("RPCSERVER_USERDB"),
                                 end_process,
                                 variable("RPCSERVER_USERID"),
                                 variable("RPCSERVER_LISTEN_FD"),
                                 variable("RPCSERVER_KEY_FD")};
    const int status = run_server(std::vector<std::string>(argv + 1, argv + argc), env);
    std::cout.flush();
    return status;
}

}  // namespace quvenor::server
