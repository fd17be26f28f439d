// What the cloud client's tests share: a client's surroundings in a temporary folder (home and
// working folder, a console over string streams, a fixed clock, recorded sleeps), the records of
// its loggers, a fresh run report, and a fake HTTPS service for replies the stand-in never gives.
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cloud/settings.hpp"
#include "cloudservice/certificates.hpp"
#include "core/json.hpp"
#include "core/log.hpp"
#include "runreport/run_report.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace quvenor::cloud::testing {

using quvenor::testing::InFolder;
using quvenor::testing::ScopedEnv;
using quvenor::testing::TempDir;

// 2021-03-04 15:26:07.123456 UTC.
inline constexpr std::chrono::microseconds kFixedTime{1614871567123456};

class TovrelTest : public ::testing::Test {
protected:
    TovrelTest() {
        handler_->set_formatter(core::log::Formatter("%(name)s %(levelname)s %(message)s"));
        core::log::root().add_handler(handler_);
        for (const char* name : {"ostrelle.cloudconnect", "log"}) {
            auto& logger = core::log::get_logger(name);
            saved_levels_.emplace_back(&logger, logger.level());
            logger.set_level(core::log::DEBUG);
        }
    }
    ~TovrelTest() override {
        core::log::root().remove_handler(handler_);
        for (auto& [logger, level] : saved_levels_) logger->set_level(level);
    }

    std::string home() const { return dir_.file("home"); }
    std::string work() const { return dir_.file("work"); }
    // A path of the test's own folder, beside home and work.
    std::string scratch(const std::string& name) const { return dir_.file(name); }
    // A key file as a client writes one: readable by its owner only.
    static void write_key(const std::string& path, const std::string& text) {
        std::ofstream(path, std::ios::binary) << text;
        std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    }

    // The client's settings: no default account unless a test sets one.
    Settings settings() {
        Settings s;
        s.demo_user.clear();
        s.demo_user_md5.clear();
        s.password_advice_url = "https://advice.invalid/passwords";
        s.home = home();
        s.console = std::make_shared<StreamConsole>(input, output);
        s.clock = [] { return std::chrono::system_clock::time_point(kFixedTime); };
        s.sleep = [this](int seconds) { sleeps.push_back(seconds); };
        return s;
    }

    // The run report's messages as "MTYPE blurb" lines.
    static std::vector<std::string> messages() {
        std::vector<std::string> lines;
        for (const auto& m : runreport::messages()) lines.push_back(m.mtype() + " " + m.blurb());
        return lines;
    }

    // Whether some record line (name LEVEL message, without the attached failure) equals `line`.
    bool logged(const std::string& line) const {
        std::istringstream lines(records);
        for (std::string l; std::getline(lines, l);) {
            if (l == line) return true;
        }
        return false;
    }

    std::istringstream input;
    std::ostringstream output;
    std::vector<int> sleeps;
    std::string records;

private:
    std::string make_folders() const {
        std::filesystem::create_directory(home());
        std::filesystem::create_directory(work());
        return work();
    }

    TempDir dir_;
    InFolder in_work_{make_folders()};
    runreport::FreshRunReport fresh_;
    ScopedEnv no_override_{"ZMKLOGIN", std::nullopt};
    std::shared_ptr<core::log::Handler> handler_ =
        std::make_shared<core::log::Handler>([this](std::string_view text) { records += text; });
    std::vector<std::pair<core::log::Logger*, int>> saved_levels_;
};

// An HTTPS service on 127.0.0.1 with the handlers a test registers, serving "localhost" names.
class FakeService {
public:
    using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

    FakeService() {
        cloudservice::ensure_key_pair(pem_.path().string());
        server_ = std::make_unique<httplib::SSLServer>(pem_.file("fullchain.pem").c_str(),
                                                       pem_.file("privkey.pem").c_str());
    }
    ~FakeService() { stop(); }

    void get(const std::string& path, Handler handler) { server_->Get(path, wrap(std::move(handler))); }
    void post(const std::string& path, Handler handler) { server_->Post(path, wrap(std::move(handler))); }

    // Starts serving; returns the port.
    int start() {
        port_ = server_->bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_->listen_after_bind(); });
        while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return port_;
    }
    void stop() {
        stopping = true;
        if (thread_.joinable()) {
            server_->stop();
            thread_.join();
        }
    }

    int port() const { return port_; }
    std::string ca_file() const { return pem_.file("ca.pem"); }
    // "METHOD path" of each request so far.
    std::vector<std::string> requests() {
        std::lock_guard<std::mutex> lock(mutex_);
        return requests_;
    }

    std::atomic<bool> stopping{false};

private:
    httplib::Server::Handler wrap(Handler handler) {
        return [this, handler = std::move(handler)](const httplib::Request& req, httplib::Response& res) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                requests_.push_back(req.method + " " + req.path);
            }
            handler(req, res);
        };
    }

    TempDir pem_;
    std::unique_ptr<httplib::SSLServer> server_;
    std::thread thread_;
    int port_ = 0;
    std::mutex mutex_;
    std::vector<std::string> requests_;
};

inline void json_reply(httplib::Response& res, int status, const core::Value& body) {
    res.status = status;
    res.set_content(core::json::dumps(body), "application/json");
}

}  // namespace quvenor::cloud::testing
