// The model build against this process's own backend: a threshold build with effort 2 builds the
// model, records the training-time estimate and goes on to the rigorous build's job.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "backend/commands/all_commands.hpp"
#include "client/facade_fakes.hpp"
#include "client/local/in_process_endpoint.hpp"
#include "core/errors.hpp"
#include "core/interrupt.hpp"
#include "frontend/driver/local_session.hpp"
#include "frontend/driver/steps.hpp"
#include "frontend/interrupts.hpp"
#include "frontend/spinner.hpp"
#include "frontend/zmk_state.hpp"
#include "runreport/run_report.hpp"
#include "runreport/session.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace quvenor::frontend::driver {
namespace {

namespace fs = std::filesystem;
using client::Meter;
using core::Value;

// The files named `name` anywhere under `folder`.
int count_files(const fs::path& folder, const std::string& name) {
    int n = 0;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) n += entry.path().filename() == name;
    return n;
}

// A local session over a split cleaned table of 60 rows, two attributes and two classes.
class DriverBuildLocal : public LocalSessionFixture {
protected:
    void SetUp() override {
        FacadeFixture::SetUp();
        std::ostringstream table;
        for (int i = 0; i < 60; ++i) table << i % 7 << ',' << (i * 3) % 11 << ',' << (i % 7 > 3 ? 1 : 0) << '\n';
        start_session(table.str());
        run.ARGS.json = "r.json";
        run.ARGS.optimize = Value(-1);
        run.n_instances = 60;
        interrupts::install_ctrlchandler();
    }
    void TearDown() override {
        interrupts::reset();
        LocalSessionFixture::TearDown();
    }
};

TEST_F(DriverBuildLocal, ThresholdBuildWithEffortTwoEstimatesAndGoesOnToTheRigorousJob) {
    run.algorithm = "DT";
    run.ARGS.effort = 2;
    try {
        build_model(run);
    } catch (const core::Error& e) {
        // Until the rigorous build's command is part of the backend, its job cannot start.
        EXPECT_STREQ(e.what(), "No module named 'train_rigor'");
    }
    EXPECT_EQ(count_files(tmp.path(), "model.pt"), 1);
    EXPECT_EQ(runreport::get_session_value("estimate_decision_tree"),
              Value::dict({{"train_time_estimate", "a few seconds"}}));
}

TEST_F(DriverBuildLocal, NetworkWithoutPrimingEndsWithZeroAndNoPredictor) {
    run.algorithm = "NN";
    run.ARGS.nopriming = true;
    run.outputfile = "a.py";
    try {
        build_model(run);
    } catch (const core::Error& e) {
        if (std::string(e.what()) != "No module named 'autosizing_thermal_NN'") throw;
        GTEST_SKIP() << "the network builder is not part of the backend yet";
    }
    try {
        network_stops(run);
        FAIL() << "no exit request";
    } catch (const core::ExitRequest& request) {
        EXPECT_EQ(request.status, 0);
    }
    EXPECT_EQ(count_files(tmp.path(), "model.pt"), 1);
    EXPECT_FALSE(fs::exists(zmk_state::cleanfile));
    EXPECT_FALSE(fs::exists("a.py"));
}

}  // namespace
}  // namespace quvenor::frontend::driver
