// Runs quvenor-cloud for the tests: to its end (account commands, option errors), or as a
// running service on a free port in a state folder of the test, stopped by SIGTERM.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/files.hpp"
#include "core/process.hpp"
#include "core/pytext.hpp"
#include "support/paths.hpp"
#include "support/python_oracle.hpp"
#include "support/sanitizers.hpp"

namespace quvenor::cloudservice::testing {

inline const std::string kProgram = quvenor::testing::build_dir() + "/quvenor-cloud";
inline const std::string kTestDir = quvenor::testing::source_dir() + "/tests/cloudservice";
inline const std::string kFakeBackend = kTestDir + "/fake_backend.py";

// Unmounts what is mounted under `folder` (the users' file systems of a service that did not
// end as it should), deepest first; their loop devices go with them.
inline void unmount_under(const std::string& folder) {
    std::error_code error;
    const std::string prefix = std::filesystem::weakly_canonical(folder, error).string() + "/";
    std::vector<std::string> points;
    std::ifstream info("/proc/self/mountinfo");
    for (std::string line; std::getline(info, line);) {
        std::istringstream fields(line);
        std::string point;
        for (int i = 0; i < 5; ++i) fields >> point;
        if (point.rfind(prefix, 0) == 0) points.push_back(point);
    }
    for (auto point = points.rbegin(); point != points.rend(); ++point) core::process::run({"umount", "--lazy", *point});
}

// quvenor-cloud run to its end with `input` on standard input.
inline core::process::Result run_cloud(std::vector<std::string> args, const std::string& input = "") {
    args.insert(args.begin(), kProgram);
    core::process::Options options;
    options.stdin_text = input;
    options.timeout = std::chrono::seconds(60);
    return core::process::run(args, options);
}

class RunningCloud {
public:
    // Starts the service on a free port with the state folder `statedir`, the fake backend unless
    // `args` names another, and `env` added to the environment, through the words `launcher`
    // (none: at once).
    explicit RunningCloud(std::string statedir, std::vector<std::string> args = {},
                          const std::map<std::string, std::string>& env = {},
                          std::vector<std::string> launcher = {})
        : statedir_(std::move(statedir)), console_(statedir_ + ".console") {
        std::vector<std::string> argv = std::move(launcher);
        argv.insert(argv.end(), {kProgram, "-port", "0", "-statedir", statedir_, "-backend", kFakeBackend});
        argv.insert(argv.end(), args.begin(), args.end());
        core::process::StartOptions options{.env = std::nullopt, .output_file = console_};
        if (!env.empty()) {
            std::map<std::string, std::string> all;
            for (char** e = environ; *e != nullptr; ++e) {
                std::string entry = *e;
                all.emplace(entry.substr(0, entry.find('=')), entry.substr(entry.find('=') + 1));
            }
            for (const auto& [name, value] : env) all[name] = value;
            options.env = all;
        }
        std::ofstream(console_, std::ios::trunc);  // an earlier service of the folder printed its own port there
        pid_ = core::process::start(argv, options);
        const std::string ready = "quvenor-cloud running on https://localhost:";
        for (int i = 0; i < 3000 && port_ == 0; ++i) {
            const std::string text = core::files::read_file(console_);
            if (auto at = text.find(ready); at != std::string::npos && text.find('\n', at) != std::string::npos) {
                port_ = std::stoi(text.substr(at + ready.size()));
            } else if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                break;
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
        if (port_ == 0) ADD_FAILURE() << "quvenor-cloud did not start:\n" << core::files::read_file(console_);
    }
    // Unmounts what a service that did not end as it should left mounted, so that no test leaves
    // a mount or a loop device behind.
    ~RunningCloud() {
        if (pid_ > 0) stop();
        unmount_under(statedir_);
    }
    RunningCloud(const RunningCloud&) = delete;
    RunningCloud& operator=(const RunningCloud&) = delete;

    int port() const { return port_; }
    int pid() const { return pid_; }
    const std::string& statedir() const { return statedir_; }
    // What the service printed.
    std::string console() const { return core::files::read_file(console_); }

    // kill -9, and the service reaped; what it left mounted stays until its next start or the end
    // of this object.
    void kill() {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

    // Whether the service keeps the users' folders and its reserve by counting, as it said at its
    // start, rather than by a file system of each user's own.
    bool counts_folders() const { return console().find("are kept by counting") != std::string::npos; }

    // SIGTERM, then the exit status (-1 when it had to be killed).
    int stop() {
        ::kill(pid_, SIGTERM);
        int status = 0;
        for (int i = 0; i < 3000; ++i) {
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
        return -1;
    }

    // Runs the Python `script` with `cloud`, a cloud_client.Cloud of this service, `pid`, the
    // service's process, and `sanitized`, whether it runs under AddressSanitizer, and returns what
    // it prints.
    std::string python(const std::string& script) const {
        return quvenor::testing::python("import sys\nsys.path.insert(0, " + core::py::repr_str(kTestDir) +
                                        ")\nfrom cloud_client import *\ncloud = Cloud(" + std::to_string(port_) + ", " +
                                        core::py::repr_str(statedir_) + ")\npid, sanitized = " +
                                        std::to_string(pid_) + ", " +
                                        (quvenor::testing::kAddressSanitizer ? "True" : "False") + "\n" + script);
    }

private:
    std::string statedir_;
    std::string console_;
    int pid_ = -1;
    int port_ = 0;
};

// Adds the accounts `emails` to the state folder `state`, as u1, u2 ... in turn, each with the
// part of its address before the "@" as its password.
inline void add_accounts_to(const std::string& state, const std::vector<std::string>& emails) {
    for (std::size_t i = 0; i < emails.size(); ++i) {
        ASSERT_EQ(run_cloud({"-statedir", state, "-adduser", emails[i]}, emails[i].substr(0, emails[i].find('@')) + "\n").out,
                  "u" + std::to_string(i + 1) + "\n");
    }
}

// Where the service runs, as the test's words for its namespace say: with loop devices (as the
// machine has them), or without, so that it keeps the users' folders by counting.
enum class LoopDevices { AsTheMachineHas, None };

// The shell words that give the service's mount namespace a /dev without loop devices: a tmpfs
// that holds the devices it and its sandboxes use, bound from the machine's /dev.
inline const std::string kDevWithoutLoops =
    "mount -t tmpfs -o size=64k,mode=755 tmpfs /mnt && for device in null zero full random urandom tty; do "
    ": > /mnt/$device && mount --bind /dev/$device /mnt/$device || exit 1; done && mount --move /mnt /dev && ";

// The words that run the service with its state folder on a tmpfs of `size` (mount's size=) in a
// mount namespace of its own (unshare, util-linux), with the accounts `emails` (add_accounts_to)
// copied in from `<state>.seed`; empty where no such namespace can be made.
inline std::vector<std::string> on_a_tmpfs_of_its_own(const std::string& state, const std::string& size,
                                                      const std::vector<std::string>& emails,
                                                      LoopDevices loops = LoopDevices::None) {
    const char* own_namespace = ::geteuid() == 0 ? "-m" : "-rm";
    if (!core::process::run({"unshare", own_namespace, "/bin/sh", "-c", "mount -t tmpfs tmpfs /mnt"}).ok()) return {};
    add_accounts_to(state + ".seed", emails);
    std::filesystem::create_directory(state);
    const std::string dev = loops == LoopDevices::None && ::geteuid() == 0 ? kDevWithoutLoops : "";
    return {"unshare", own_namespace, "/bin/sh", "-c",
            dev + "mount -t tmpfs -o size=" + size + " tmpfs \"$0\" && cp -a \"$0.seed/.\" \"$0\" && exec \"$@\"",
            state};
}

// The words that run the service without loop devices (kDevWithoutLoops), in a mount namespace of
// its own that sees the machine's files; none where it is not root or no such namespace can be
// made, as such a service cannot mount and counts anyway.
inline std::vector<std::string> without_loop_devices() {
    if (::geteuid() != 0) return {};
    std::vector<std::string> words = {"unshare", "-m", "/bin/sh", "-c", kDevWithoutLoops + "exec \"$@\"", "sh"};
    std::vector<std::string> trial = words;
    trial.push_back("true");
    if (!core::process::run(trial).ok()) return {};
    return words;
}

// The state folder of `cloud` as the service sees it, and the output of the Python `script` run
// with a Cloud of it.
inline std::string seen_state(const RunningCloud& cloud) {
    return "/proc/" + std::to_string(cloud.pid()) + "/root" + cloud.statedir();
}
inline std::string python_of(const RunningCloud& cloud, const std::string& script) {
    return quvenor::testing::python("import sys\nsys.path.insert(0, " + core::py::repr_str(kTestDir) +
                                    ")\nfrom cloud_client import *\ncloud = Cloud(" + std::to_string(cloud.port()) +
                                    ", " + core::py::repr_str(seen_state(cloud)) + ")\n" + script);
}

}  // namespace quvenor::cloudservice::testing
