// The surroundings of the table preparation steps in a test: a fresh current folder and TMPDIR,
// a run report of its own, and a run whose options come from command-line words.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/errors.hpp"
#include "frontend/args.hpp"
#include "frontend/driver/run_state.hpp"
#include "frontend/options.hpp"
#include "runreport/run_report.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace quvenor::frontend::driver::testing {

class CleanFixture : public ::testing::Test {
protected:
    CleanFixture() : in_(work_.path()), tmpdir_("TMPDIR", tmp_.path().string()) {
        run_.files.cleanfile = "clean123.csv";
    }

    // The run's options parsed from `options` (words split at blanks) after the input `input`.
    void set_options(const std::string& input, const std::string& options) {
        std::vector<std::string> words{input};
        std::istringstream split(options);
        for (std::string word; split >> word;) words.push_back(word);
        std::ostringstream out, err;
        run_.ARGS = options::parse({}, words, out, err);
    }

    // The status a step stopped with, or nullopt when it returned.
    static std::optional<int> status_of(const std::function<void()>& step) {
        try {
            step();
            return std::nullopt;
        } catch (const core::ExitRequest& request) {
            return request.status;
        }
    }

    // "MTYPE level text" of every message recorded, one a line.
    static std::string messages() {
        std::string all;
        for (const auto& m : runreport::messages()) {
            all += m.mtype() + " " + std::to_string(m.level()) + " " + m.blurb() + "\n";
        }
        return all;
    }

    bool in_work(const std::string& name) const { return std::filesystem::exists(work_.path() / name); }
    bool tmpdir_empty() const { return std::filesystem::is_empty(tmp_.path()); }

    quvenor::testing::TempDir work_;
    quvenor::testing::TempDir tmp_;
    quvenor::testing::InFolder in_;
    quvenor::testing::ScopedEnv tmpdir_;
    runreport::FreshRunReport report_;
    Platform platform_;
    DriverRun run_{platform_};
};

}  // namespace quvenor::frontend::driver::testing
