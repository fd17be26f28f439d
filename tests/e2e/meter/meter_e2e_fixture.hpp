// The meter facade against a real quvenor-cloud that the test starts on a free port in a state
// folder of its own: a home, a current folder and a TMPDIR of the test, standard output captured,
// and the facade's variables emptied afterwards.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "client/meter.hpp"
#include "cloud/http.hpp"
#include "cloudservice/cloud_harness.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "support/paths.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace quvenor::testing::meter_e2e {

using client::Meter;
namespace fs = std::filesystem;

inline const std::string kBackendServer = quvenor::testing::build_dir() + "/ostrelle-server";
inline const std::string kNoGpu = "WARNING: Could not detect a GPU. Neural Network generation will be slow.\n";

// A cleaned table as the cleaner leaves it: no header row, two numeric columns, the class id last
// (1 when the first column is the larger).
inline constexpr int kRows = 60;
inline std::string cleaned_table() {
    std::string table;
    for (int i = 0; i < kRows; ++i) {
        const int a = i % 10;
        const int b = (i * 7 + 3) % 10;
        table += std::to_string(a) + "," + std::to_string(b) + "," + (a > b ? "1" : "0") + "\n";
    }
    return table;
}

// Makes `pem_file` the extra CA file of every HTTPS request for the object's life ("" for none).
class TrustedCa {
public:
    explicit TrustedCa(std::string pem_file) : old_(cloud::http::Request::default_ca_file()) {
        cloud::http::Request::set_default_ca_file(std::move(pem_file));
    }
    ~TrustedCa() { cloud::http::Request::set_default_ca_file(old_); }
    TrustedCa(const TrustedCa&) = delete;
    TrustedCa& operator=(const TrustedCa&) = delete;

private:
    std::string old_;
};

class MeterE2e : public ::testing::Test {
protected:
    MeterE2e() : old_cout_(std::cout.rdbuf(out.rdbuf())) { data_.write("clean.csv", cleaned_table()); }
    ~MeterE2e() override {
        std::cout.rdbuf(old_cout_);
        Meter::tovrel.reset();
        Meter::server_tovrel.reset();
        Meter::rpcserver.reset();
    }

    // Makes `pause` the facade's pause until the test ends.
    void pause_with(std::function<void(std::chrono::milliseconds)> pause) {
        client::MeterHooks hooks = Meter::hooks;
        hooks.pause = std::move(pause);
        hooks_.emplace(std::move(hooks));
    }

    // Starts the stand-in; `args` may name the backend program.
    void start_cloud(std::vector<std::string> args = {}) {
        cloud_ = std::make_unique<cloudservice::testing::RunningCloud>(state(), std::move(args));
    }
    int port() const { return cloud_->port(); }
    std::string state() const { return root_.file("state"); }
    const fs::path& tmpdir() const { return tmp_; }
    // The user's table, outside every folder the facade works in.
    std::string table() const { return data_.file("clean.csv"); }
    std::string table_text() const { return data_.read("clean.csv"); }

    // How many requests of the stand-in's log went to `path`.
    std::size_t requests_to(const std::string& path) const {
        std::size_t n = 0;
        std::istringstream lines(core::files::read_file(state() + "/requests.log"));
        for (std::string line; std::getline(lines, line);) n += core::json::parse(line)["path"].as_str() == path;
        return n;
    }

    std::ostringstream out;

private:
    static fs::path folder(const fs::path& path) {
        fs::create_directories(path);
        return path;
    }

    TempDir root_;
    TempDir data_;
    fs::path tmp_ = folder(root_.path() / "tmp");
    ScopedEnv home_{"HOME", folder(root_.path() / "home").string()};
    ScopedEnv tmpdir_{"TMPDIR", tmp_.string()};
    InFolder in_work_{folder(root_.path() / "work")};
    std::streambuf* old_cout_;
    std::optional<Meter::HooksInstalled> hooks_;
    std::unique_ptr<cloudservice::testing::RunningCloud> cloud_;
};

}  // namespace quvenor::testing::meter_e2e
