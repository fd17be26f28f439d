// Runs quvenor-cloud for the tests: to its end (account commands, option errors), or as a
// running service on a free port in a state folder of the test, stopped by SIGTERM.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "core/files.hpp"
#include "core/process.hpp"
#include "core/pytext.hpp"
#include "support/paths.hpp"
#include "support/python_oracle.hpp"

namespace quvenor::cloudservice::testing {

inline const std::string kProgram = quvenor::testing::build_dir() + "/quvenor-cloud";
inline const std::string kTestDir = quvenor::testing::source_dir() + "/tests/cloudservice";
inline const std::string kFakeBackend = kTestDir + "/fake_backend.py";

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
    ~RunningCloud() {
        if (pid_ > 0) stop();
    }
    RunningCloud(const RunningCloud&) = delete;
    RunningCloud& operator=(const RunningCloud&) = delete;

    int port() const { return port_; }
    int pid() const { return pid_; }
    const std::string& statedir() const { return statedir_; }
    // What the service printed.
    std::string console() const { return core::files::read_file(console_); }

    // kill -9, and the service reaped.
    void kill() {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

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

    // Runs the Python `script` with `cloud`, a cloud_client.Cloud of this service, and returns
    // what it prints.
    std::string python(const std::string& script) const {
        return quvenor::testing::python("import sys\nsys.path.insert(0, " + core::py::repr_str(kTestDir) +
                                        ")\nfrom cloud_client import *\ncloud = Cloud(" + std::to_string(port_) + ", " +
                                        core::py::repr_str(statedir_) + ")\n" + script);
    }

private:
    std::string statedir_;
    std::string console_;
    int pid_ = -1;
    int port_ = 0;
};

}  // namespace quvenor::cloudservice::testing
