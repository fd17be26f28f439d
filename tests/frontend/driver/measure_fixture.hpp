// A run at the measurement steps: the facade's recording fakes, a cleaned table in a fresh current
// folder, the session values the console sections read, and silent spinners.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "client/facade_fakes.hpp"
#include "core/value.hpp"
#include "frontend/args_build.hpp"
#include "frontend/args_report.hpp"
#include "frontend/driver/run_state.hpp"
#include "frontend/spinner.hpp"
#include "runreport/run_report.hpp"
#include "runreport/session.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace quvenor::frontend::driver {

class MeasureFixture : public quvenor::testing::FacadeFixture {
protected:
    void SetUp() override {
        FacadeFixture::SetUp();
        in_folder_ = std::make_unique<quvenor::testing::InFolder>(dir.path());
        Spinner::set_verbose_level(0);
        run.files.cleanfile = "clean123.csv";
        dir.write("clean123.csv", "1,2,3,0\n4,5,6,1\n");
        platform.hasNumpy = [] { return true; };
        run.group<options::ReportOptions>().json = "r.json";
        run.group<options::BuildOptions>().optimize = core::Value(-1);
        run.processed_header = {"b", "d", "e", "T"};
        run.column_index_map = {1, 3, 4, 5};
        seed_session();
    }
    void TearDown() override {
        in_folder_.reset();
        FacadeFixture::TearDown();
    }

    // What the console sections read besides the measurements.
    static void seed_session() {
        runreport::session("header", core::Value::list({"a", "b", "c", "d", "e", "T"}));
        runreport::session("class_mapping", core::Value::dict({{"no", 0}, {"yes", 1}}));
        runreport::session("input_files", core::Value::list({"t.csv"}));
        runreport::session("target", "T");
    }

    // The recorded messages as "TYPE: text".
    static std::vector<std::string> messages() {
        std::vector<std::string> out;
        for (const runreport::Message& message : runreport::messages()) out.push_back(message.mtype() + ": " + message.blurb());
        return out;
    }
    static core::Value session(const char* key) { return runreport::get_session_value(key); }

    quvenor::testing::TempDir dir;
    runreport::FreshRunReport report;
    Platform platform;
    DriverRun run{platform};

private:
    std::unique_ptr<quvenor::testing::InFolder> in_folder_;
};

}  // namespace quvenor::frontend::driver
