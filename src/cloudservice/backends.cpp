#include "cloudservice/backends.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <tuple>
#include <vector>

#include "cloudservice/backend_record.hpp"
#include "cloudservice/sandbox.hpp"
#include "cloudservice/state_folder.hpp"
#include "cloudservice/unique_fd.hpp"
#include "cloudservice/user_folder.hpp"
#include "backend/engine/engine.hpp"
#include "core/errors.hpp"
#include "core/process.hpp"

extern char** environ;

namespace quvenor::cloudservice {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kPollStep = std::chrono::milliseconds(20);
// How often the free space of the users' file system is looked at.
constexpr auto kReserveStep = std::chrono::milliseconds(100);
// How often a waiting start looks whether its client is still there.
constexpr auto kWaitStep = std::chrono::seconds(1);
// The sessions whose hold has ended that a backend remembers, so that a late terminate of one of
// their runs does not stop the run that came after.
constexpr std::size_t kFormerHolders = 16;

sockaddr_in loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// A socket bound to a free loopback port, not yet listening, and its port: the backend listens on
// it, and until then a connection to the port is refused. Nobody else can take the port meanwhile.
std::pair<UniqueFd, int> bound_loopback_socket() {
    UniqueFd sock(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address = loopback(0);
    socklen_t size = sizeof address;
    if (!sock || ::bind(sock.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(sock.get(), reinterpret_cast<sockaddr*>(&address), &size) != 0)
        core::OSError::raise(errno);
    return {std::move(sock), ntohs(address.sin_port)};
}

bool accepts_connections(int port) {
    UniqueFd sock(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address = loopback(port);
    return sock && ::connect(sock.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

// Whether `pid` has ended; reaps it when it has.
bool has_ended(int pid) {
    int status = 0;
    pid_t got = ::waitpid(pid, &status, WNOHANG);
    return got == pid || (got < 0 && errno == ECHILD);
}

// Kills the program that the sandbox `pid` runs, and the sandbox, which ends once its program has
// ended: when it is reaped, the program's port is closed.
void kill_and_reap(int pid) {
    ::kill(sandboxed_process(pid), SIGKILL);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

// The folder `folder` and the files in it made readable by the group `gid`, which the files made
// there from now on take too.
void open_to_group(const std::string& folder, unsigned gid) {
    UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd || ::fchown(fd.get(), static_cast<uid_t>(-1), gid) != 0 || ::fchmod(fd.get(), 02750) != 0)
        core::OSError::raise(errno, folder);
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        if (!entry.is_regular_file(error) || entry.is_symlink(error)) continue;
        UniqueFd file(::open(entry.path().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        if (!file || ::fchown(file.get(), static_cast<uid_t>(-1), gid) != 0 || ::fchmod(file.get(), 0640) != 0)
            core::OSError::raise(errno, entry.path().string());
    }
}

// The device of the file system that holds `path`, 0 when unknown.
std::uint64_t device_of(const std::string& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_dev) : 0;
}

// The file that the service's own link `path` names, or `path` when it is no link.
std::string file_behind(const std::string& path) {
    std::error_code error;
    const std::filesystem::path link(path);
    if (!std::filesystem::is_symlink(link, error)) return path;
    return (link.parent_path() / std::filesystem::read_symlink(link, error)).lexically_normal().string();
}

BackendSettings absolute(BackendSettings settings) {
    for (std::string* path : {&settings.program, &settings.state_root, &settings.users_root, &settings.pemdir,
                              &settings.logdir, &settings.databases, &settings.record}) {
        *path = std::filesystem::absolute(*path).string();
    }
    return settings;
}

}  // namespace

BackendPool::BackendPool(BackendSettings settings)
    : settings_(absolute(std::move(settings))),
      sandbox_problem_(cloudservice::sandbox_problem(programs_)),
      reserve_(settings_.users_root, settings_.limits.reserve_bytes),
      folders_([this](const std::string& userid) { return UserFolder(folder_of(userid)).size(); }),
      users_device_(device_of(settings_.users_root)) {
    if (programs_.own_uids) uids_.emplace(kUidBlockLocks, settings_.state_root);
    stop_recorded_backends(settings_.record, [this](int pid) { return is_leftover(pid); }, settings_.stop_limit);
    record_running();
    reaper_ = std::thread([this] { reap_loop(); });
    if (!settings_.kernel_bounds_folders) reserve_watch_ = std::thread([this] { reserve_loop(); });
}

std::vector<std::string> BackendPool::command(const std::string& port) const {
    return {settings_.program,    "-local",  "-port",          port,      "-usersdir",
            settings_.users_root, "-pemdir", settings_.pemdir, "-logdir", settings_.logdir};
}

std::string BackendPool::folder_of(const std::string& userid) const { return settings_.users_root + "/" + userid; }

std::string BackendPool::job_log_of(const std::string& userid) const {
    return settings_.logdir + "/" + job_log_name(userid);
}

bool BackendPool::is_leftover(int pid) const {
    // A backend in its sandbox, or one that an earlier version of the service started without.
    const std::vector<std::string> arguments = process_arguments(pid);
    std::vector<std::string> backend = sandboxed_program(arguments);
    std::error_code error;
    const std::string program =
        backend.empty() ? std::filesystem::weakly_canonical(settings_.program, error).string() : programs_.bwrap;
    if (backend.empty()) backend = arguments;
    return !error && !program.empty() && backend.size() > 3 && backend == command(backend[3]) &&
           process_program(pid) == program && process_program(process_parent(pid)) != process_program(::getpid());
}

void BackendPool::record_running() {
    std::vector<int> pids;
    for (const auto& [userid, backend] : backends_) {
        if (backend.pid > 0) pids.push_back(backend.pid);
    }
    try {
        write_backend_record(settings_.record, pids);
    } catch (const std::exception&) {
    }
}

BackendPool::~BackendPool() {
    begin_shutdown();
    terminate_all();
    {
        std::lock_guard guard(mutex_);
        reaper_stop_ = true;
    }
    stopping_.notify_all();
    reaper_.join();
    if (reserve_watch_.joinable()) reserve_watch_.join();
}

bool BackendPool::running(Backend& backend) {
    if (backend.pid > 0 && has_ended(backend.pid)) {
        backend.pid = -1;
        release(backend);
    }
    return backend.pid > 0;
}

void BackendPool::release(Backend& backend) {
    if (backend.holder.empty()) return;
    backend.former.push_back(std::move(backend.holder));
    backend.holder.clear();
    if (backend.former.size() > kFormerHolders) backend.former.pop_front();
}

void BackendPool::reap_loop() {
    std::unique_lock lock(mutex_);
    while (!reaper_stop_) {
        for (auto& [userid, backend] : backends_) {
            // A backend that ended on its own frees its account for the starts that wait.
            if (!backend.busy && backend.pid > 0 && !running(backend)) changed_.notify_all();
        }
        stop_idle(lock);
        if (!settings_.kernel_bounds_folders) stop_overfull(lock);
        if (!reaper_stop_) stopping_.wait_for(lock, std::chrono::seconds(1));
    }
}

void BackendPool::reserve_loop() {
    std::unique_lock lock(mutex_);
    while (!reaper_stop_) {
        stop_over_reserve(lock);
        if (!reaper_stop_) stopping_.wait_for(lock, kReserveStep);
    }
}

std::uint64_t BackendPool::usage_of(const std::string& userid, int pid) {
    try {
        const UserFolder folder(folder_of(userid));
        const FolderTally::Walk walk = folders_.begin(userid);
        const std::uint64_t size = folder.size();
        folders_.measured(walk, size);
        struct stat st{};
        if (::stat(folder_of(userid).c_str(), &st) != 0) return size;
        const std::uint64_t held = process_tree_unlinked_bytes(pid, st.st_dev);
        return size > ~held ? ~std::uint64_t(0) : size + held;
    } catch (const std::exception&) {
        // A folder that cannot be opened holds nothing the backend wrote.
        return 0;
    }
}

void BackendPool::stop_for(const std::string& userid, Backend& backend, const std::string& cause,
                           std::unique_lock<std::mutex>& lock) {
    // At once, not after a SIGTERM's grace, which a job that fills the disk would use to go on.
    // The folder keeps every file: the user removes what is too much.
    const std::string stopped = "stopped the backend of " + userid + " and its job: " + cause;
    const std::string line = "quvenor-cloud: " + stopped + "\n";
    std::ofstream(job_log_of(userid), std::ios::app) << line;
    std::cerr << line << std::flush;
    backend.stopped_holder = backend.holder;
    backend.stop_cause = stopped;
    stop(backend, lock, Stopping::AtOnce);
}

void BackendPool::stop_over_reserve(std::unique_lock<std::mutex>& lock) {
    if (shutting_down_) return;
    lock.unlock();
    const std::uint64_t free = reserve_.free_bytes();
    const bool under = reserve_.room() == 0;
    lock.lock();
    const bool falling = free < last_free_;
    last_free_ = free;
    if (!under) {
        for (auto& [userid, backend] : backends_) backend.written_seen = backend.usage_seen = std::nullopt;
        return;
    }
    if (!falling) return;
    std::vector<std::pair<std::string, int>> looked_at;
    for (const auto& [userid, backend] : backends_) {
        if (!backend.busy && backend.pid > 0) looked_at.emplace_back(userid, backend.pid);
    }
    lock.unlock();
    std::vector<std::uint64_t> written;
    for (const auto& [userid, pid] : looked_at) written.push_back(process_tree_written_bytes(pid, users_device_));
    lock.lock();
    for (std::size_t i = 0; i < looked_at.size(); ++i) {
        const auto& [userid, pid] = looked_at[i];
        Backend& backend = backends_[userid];
        if (backend.busy || backend.pid != pid || shutting_down_) continue;
        const bool grown = (backend.written_seen && written[i] > *backend.written_seen) ||
                           (backend.usage_seen && backend.usage > *backend.usage_seen);
        backend.written_seen = written[i];
        backend.usage_seen = backend.usage;
        if (!grown) continue;
        stop_for(userid, backend,
                 "the service's file system has " + std::to_string(free >> 20) + " MiB free, less than the " +
                     std::to_string(reserve_.bytes() >> 20) +
                     " MiB that the service keeps for itself and the other users; remove files from the folder first",
                 lock);
    }
}

void BackendPool::stop_idle(std::unique_lock<std::mutex>& lock) {
    // Entries are never erased, and an insertion leaves the others in place: the loop may let go
    // of the lock while it stops one.
    for (auto& [userid, backend] : backends_) {
        if (backend.busy || backend.pid <= 0 || shutting_down_) continue;
        const auto now = Clock::now();
        const std::uint64_t runtime = process_tree_runtime(backend.pid);
        const auto quiet = now - backend.active;
        if (runtime != backend.runtime) {
            backend.runtime = runtime;
            backend.active = now;
        } else if (quiet >= settings_.times.idle_limit || (backend.waiting > 0 && quiet >= settings_.times.gone_limit)) {
            // A call in progress that keeps the backend waiting is a run that is there.
            if (process_tree_connected(backend.pid)) {
                backend.active = now;
            } else {
                stop(backend, lock);
            }
        }
    }
}

void BackendPool::stop_overfull(std::unique_lock<std::mutex>& lock) {
    // A backend whose processes have not run since its last measurement has written nothing since.
    std::vector<std::tuple<std::string, int, std::uint64_t>> measured;
    for (const auto& [userid, backend] : backends_) {
        if (!backend.busy && backend.pid > 0 && !shutting_down_ && backend.runtime != backend.measured_runtime)
            measured.emplace_back(userid, backend.pid, backend.runtime);
    }
    if (measured.empty()) return;
    lock.unlock();
    std::vector<std::uint64_t> usage;
    for (const auto& [userid, pid, runtime] : measured) usage.push_back(usage_of(userid, pid));
    lock.lock();
    const std::uint64_t limit = settings_.limits.folder_bytes;
    for (std::size_t i = 0; i < measured.size(); ++i) {
        const auto& [userid, pid, runtime] = measured[i];
        Backend& backend = backends_[userid];
        if (backend.busy || backend.pid != pid || shutting_down_) continue;
        backend.usage = usage[i];
        backend.measured_runtime = runtime;
        if (usage[i] > limit)
            stop_for(userid, backend,
                     "its folder holds more than its limit of " + std::to_string(limit >> 20) +
                         " MiB; remove files from it first",
                     lock);
    }
}

std::optional<int> BackendPool::start(const std::string& userid, const std::string& session,
                                      const std::function<bool()>& left) {
    std::unique_lock lock(mutex_);
    Backend& backend = backends_[userid];
    const auto until = Clock::now() + settings_.times.hold_limit;
    for (;;) {
        changed_.wait(lock, [&] { return !backend.busy; });
        if (shutting_down_) throw core::RuntimeError("the service is ending");
        if (!running(backend)) break;
        if (backend.holder == session) {
            backend.active = Clock::now();
            return backend.port;
        }
        if (Clock::now() >= until || waiting_ >= settings_.max_waiting ||
            backend.waiting >= settings_.max_waiting_per_account || left())
            return std::nullopt;
        // Woken when the backend stops.
        ++backend.waiting;
        ++waiting_;
        changed_.wait_until(lock, std::min(until, Clock::now() + kWaitStep));
        --backend.waiting;
        --waiting_;
    }
    if (sandbox_problem_) throw core::RuntimeError("no backend starts without its sandbox: " + *sandbox_problem_);
    if (reserve_.room() == 0)
        throw core::RuntimeError("the service's file system has " + std::to_string(reserve_.free_bytes() >> 20) +
                                 " MiB free, less than the " + std::to_string(reserve_.bytes() >> 20) +
                                 " MiB that the service keeps for itself and the other users");
    for (const char* name : {"/fullchain.pem", "/privkey.pem"}) {
        if (::access((settings_.pemdir + name).c_str(), R_OK) != 0)
            throw core::RuntimeError("the backends have no TLS key pair: put fullchain.pem and privkey.pem in " +
                                     settings_.pemdir);
    }
    backend.busy = true;
    lock.unlock();
    try {
        Started started = launch(userid);
        lock.lock();
        backend.pid = started.pid;
        backend.port = started.port;
        backend.holder = session;
        backend.stopped_holder.clear();
        backend.stop_cause.clear();
        backend.runtime = 0;
        backend.measured_runtime = ~std::uint64_t(0);
        backend.usage = started.usage;
        backend.active = Clock::now();
        record_running();
    } catch (...) {
        lock.lock();
        backend.busy = false;
        changed_.notify_all();
        throw;
    }
    backend.busy = false;
    changed_.notify_all();
    return backend.port;
}

BackendPool::Started BackendPool::launch(const std::string& userid) {
    std::map<std::string, std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string entry = *e;
        auto equals = entry.find('=');
        if (equals != std::string::npos) env.emplace(entry.substr(0, equals), entry.substr(equals + 1));
    }
    const std::string database_folder = settings_.databases + "/" + userid;
    env["RPCSERVER_USERDB"] = database_folder + "/users.csv";
    env["RPCSERVER_USERID"] = userid;  // the backend answers this user's tokens only
    // The backend's socket and its TLS key are handed in as descriptors 3 and 4: the key is no
    // file of the sandbox, so the user's programs cannot read it.
    env["RPCSERVER_LISTEN_FD"] = "3";
    env["RPCSERVER_KEY_FD"] = "4";
    // No file that the job writes may be larger than what is left of the folder's limit (where
    // the folders are counted, many files together are bounded by stop_overfull; elsewhere the
    // folder's own file system bounds them). Where the sandbox runs as a uid of its own, the
    // user's folder and everything in it are that uid's, as its job log is; its user database
    // stays the service's, readable by the uid's group (new files there take that group).
    const std::string user_folder = folder_of(userid);
    const std::uint64_t limit = settings_.limits.folder_bytes;
    const std::optional<unsigned> uid =
        uids_ ? std::optional(uids_->uid_of(userid)) : std::nullopt;
    const UserFolder folder(user_folder);
    std::uint64_t used = 0;
    if (settings_.kernel_bounds_folders) {
        if (uid) folder.hand_to({*uid, *uid});
    } else {
        const FolderTally::Walk walk = folders_.begin(userid);
        used = uid ? folder.hand_to({*uid, *uid}) : folder.size();
        folders_.measured(walk, used);
    }
    SandboxWalls walls{
        .programs = programs_,
        .uid = uid,
        .limits = settings_.limits,
        .file_bytes = limit - std::min(limit, used),
        .hidden = settings_.state_root,
        .user_folder = user_folder,
        .job_log = job_log_of(userid),
        .job_log_file = "",
        .read_only = {database_folder, settings_.pemdir + "/fullchain.pem", engine::module_path_of(settings_.program)}};
#ifdef QUVENOR_LIBRARY_DIR
    walls.read_only.push_back(QUVENOR_LIBRARY_DIR);  // the program's own libraries (a developers' build)
#endif
    // The job log is bound into the sandbox as a file, so it must be there first. Where her folder
    // is a file system of her own, logs/ links to the log in it (user_spaces.hpp).
    walls.job_log_file = file_behind(walls.job_log);
    UniqueFd job_log(::open(walls.job_log_file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!job_log) core::OSError::raise(errno, walls.job_log_file);
    if (uid) {
        if (::fchown(job_log.get(), *uid, *uid) != 0) core::OSError::raise(errno, walls.job_log);
        open_to_group(database_folder, *uid);
    }
    core::process::StartOptions options{.env = env, .output_file = settings_.logdir + "/" + backend_output_name(userid)};
    const std::string key_file = settings_.pemdir + "/privkey.pem";
    const auto deadline = Clock::now() + settings_.start_limit;
    for (int attempt = 0; attempt < 2; ++attempt) {
        const auto [listener, port] = bound_loopback_socket();
        const UniqueFd key(::open(key_file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        if (!key) core::OSError::raise(errno, key_file);
        // Descriptor 5, which bubblewrap reads.
        const UniqueFd filter = user_namespace_filter();
        options.inherited = {listener.get(), key.get(), filter.get()};
        walls.filter_fd = 5;
        const int pid = core::process::start(sandboxed(walls, command(std::to_string(port))), options);
        for (;;) {
            if (accepts_connections(port)) return {pid, port, used};
            if (has_ended(pid)) break;
            if (shutting_down_ || Clock::now() >= deadline) {
                kill_and_reap(pid);
                throw core::RuntimeError(shutting_down_ ? "the service is ending"
                                                        : "the backend did not accept connections in time");
            }
            std::this_thread::sleep_for(kPollStep);
        }
    }
    throw core::RuntimeError("the backend ended at once, twice");
}

void BackendPool::stop_processes(const std::vector<int>& pids) const {
    for (int pid : pids) ::kill(sandboxed_process(pid), SIGTERM);
    const auto deadline = Clock::now() + settings_.stop_limit;
    for (int pid : pids) {
        while (!has_ended(pid)) {
            if (Clock::now() >= deadline) {
                kill_and_reap(pid);
                break;
            }
            std::this_thread::sleep_for(kPollStep);
        }
    }
}

void BackendPool::stop(Backend& backend, std::unique_lock<std::mutex>& lock, Stopping how) {
    const int pid = backend.pid;
    backend.busy = true;
    lock.unlock();
    if (how == Stopping::AtOnce) {
        kill_and_reap(pid);
    } else {
        stop_processes({pid});
    }
    lock.lock();
    backend.pid = -1;
    release(backend);
    record_running();
    backend.busy = false;
    changed_.notify_all();
}

bool BackendPool::terminate(const std::string& userid, const std::string& session) {
    std::unique_lock lock(mutex_);
    Backend& backend = backends_[userid];
    changed_.wait(lock, [&] { return !backend.busy; });
    if (!running(backend)) return false;
    if (backend.holder != session &&
        std::find(backend.former.begin(), backend.former.end(), session) != backend.former.end())
        return false;
    stop(backend, lock);
    return true;
}

void BackendPool::touch(const std::string& userid, const std::string& session) {
    const std::lock_guard lock(mutex_);
    const auto found = backends_.find(userid);
    if (found != backends_.end() && found->second.pid > 0 && found->second.holder == session)
        found->second.active = Clock::now();
}

std::string BackendPool::holder(const std::string& userid) {
    const std::lock_guard lock(mutex_);
    const auto found = backends_.find(userid);
    return found != backends_.end() && !found->second.busy && running(found->second) ? found->second.holder : "";
}

std::optional<std::string> BackendPool::stop_cause(const std::string& userid, const std::string& session) {
    const std::lock_guard lock(mutex_);
    const auto found = backends_.find(userid);
    if (found == backends_.end() || found->second.stop_cause.empty() || found->second.stopped_holder != session)
        return std::nullopt;
    return found->second.stop_cause;
}

void BackendPool::begin_shutdown() {
    {
        const std::lock_guard lock(mutex_);
        shutting_down_ = true;
    }
    changed_.notify_all();
}

void BackendPool::terminate_all() {
    std::vector<int> pids;
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] {
            for (const auto& [userid, backend] : backends_) {
                if (backend.busy) return false;
            }
            return true;
        });
        for (auto& [userid, backend] : backends_) {
            if (running(backend)) pids.push_back(backend.pid);
            backend.pid = -1;
        }
    }
    stop_processes(pids);
    const std::lock_guard lock(mutex_);
    record_running();
}

}  // namespace quvenor::cloudservice
