// Recording fakes of the meter facade's session client and endpoint, installed by a fixture.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <utility>
#include <vector>

#include "client/meter.hpp"
#include "cloud/errors.hpp"
#include "core/errors.hpp"
#include "core/pytext.hpp"

namespace quvenor::testing {

using quvenor::client::Meter;
using quvenor::client::MeterHooks;
using quvenor::core::Value;
using Events = std::vector<std::string>;

// A session client that records what the facade asks of it; logins follow a script.
class FakeSession : public quvenor::cloud::SessionClient {
public:
    explicit FakeSession(Events& events) : events_(events) {}
    std::deque<std::function<bool()>> logins;
    int login_calls = 0;

    bool login(const std::optional<std::string>&, const std::optional<std::string>&, bool) override {
        ++login_calls;
        auto next = logins.front();
        if (logins.size() > 1) logins.pop_front();
        return next();
    }
    std::string getToken() const override {
        events_.push_back("token");
        return "T";
    }
    bool upload(const std::string& fname, const std::string&) override {
        events_.push_back("upload " + fname);
        return true;
    }
    void download(const std::string& remote, const std::string& local) override {
        events_.push_back("download " + remote + " -> " + local);
    }
    bool exists(const std::string&, const std::string&) override { return true; }
    std::string remote_crc32(const std::string&) override { return "00000000"; }
    void prepareTemplates() override { events_.push_back("prepareTemplates"); }
    void finishTemplates() override { events_.push_back("finishTemplates"); }
    int getRPCport() override { return 9100; }
    int getPort() const override { return 8080; }
    std::string getActualServer() const override { return host; }
    bool wipe() override { throw quvenor::cloud::ConnectionError("down"); }
    bool terminate() override { return true; }
    bool change_passwd() override {
        events_.push_back("change_passwd");
        return false;
    }
    std::string host = "localhost";

private:
    Events& events_;
};

// An endpoint that records calls, as events with the repr of their arguments and in `calls` as
// they came; answers come from a table, isBusy answers from a queue (then false).
class FakeEndpoint : public quvenor::client::Endpoint {
public:
    explicit FakeEndpoint(Events& events) : events_(events) {}
    std::map<std::string, Value> answers;
    std::deque<std::function<Value()>> busy;
    std::vector<std::pair<std::string, std::vector<Value>>> calls;

    Value call(const std::string& method, const std::vector<Value>& params) override {
        calls.emplace_back(method, params);
        std::string line = method + "(";
        for (std::size_t i = 0; i < params.size(); ++i) line += (i ? ", " : "") + quvenor::core::py::repr(params[i]);
        events_.push_back(line + ")");
        if (method == "isBusy") {
            if (busy.empty()) return false;
            auto next = busy.front();
            busy.pop_front();
            return next();
        }
        auto found = answers.find(method);
        return found == answers.end() ? Value(true) : found->second;
    }

private:
    Events& events_;
};

class FacadeFixture : public ::testing::Test {
protected:
    void SetUp() override {
        session = std::make_shared<FakeSession>(events);
        endpoint = std::make_shared<FakeEndpoint>(events);
        Meter::tovrel = session;
        Meter::server_tovrel = session;
        Meter::rpcserver = endpoint;
        install_hooks([](MeterHooks&) {});
        old_cout = std::cout.rdbuf(out.rdbuf());
    }
    void TearDown() override {
        std::cout.rdbuf(old_cout);
        Meter::tovrel.reset();
        Meter::server_tovrel.reset();
        Meter::rpcserver.reset();
        hooks.reset();
    }

    // Installs the fixture's hooks, changed by `change`, until TearDown puts back the ones found at
    // SetUp: clients and endpoints are the fakes, each recorded in `events`, and pauses are
    // recorded in `pauses` and end at once.
    void install_hooks(const std::function<void(MeterHooks&)>& change) {
        hooks.reset();
        MeterHooks fakes = Meter::hooks;
        fakes.make_cloud_client = [this](const std::string& server, int port) {
            events.push_back("client " + server + " " + std::to_string(port));
            return session;
        };
        fakes.make_cloud_endpoint = [this](const std::string& url) {
            events.push_back("endpoint " + url);
            return endpoint;
        };
        fakes.pause = [this](std::chrono::milliseconds d) { pauses.push_back(d.count()); };
        change(fakes);
        hooks.emplace(std::move(fakes));
    }

    Events events;
    std::vector<long> pauses;
    std::shared_ptr<FakeSession> session;
    std::shared_ptr<FakeEndpoint> endpoint;
    std::ostringstream out;
    std::streambuf* old_cout = nullptr;
    std::optional<Meter::HooksInstalled> hooks;
};

}  // namespace quvenor::testing
