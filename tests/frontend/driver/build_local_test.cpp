// The model build against this process's own backend: a threshold build with effort 2 builds the
// model, records the training-time estimate and starts the rigorous build's job with its line.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "backend/commands/all_commands.hpp"
#include "client/facade_fakes.hpp"
#include "client/local/in_process_endpoint.hpp"
#include "core/commands.hpp"
#include "core/errors.hpp"
#include "core/interrupt.hpp"
#include "frontend/args_build.hpp"
#include "frontend/args_report.hpp"
#include "frontend/driver/local_session.hpp"
#include "frontend/driver/steps.hpp"
#include "frontend/interrupts.hpp"
#include "frontend/spinner.hpp"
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

// The words of the last rigorous-build job, given to a stand-in for its command.
std::vector<std::string> rigor_words;

int train_rigor_stand_in(const std::vector<std::string>& args, core::commands::JobIO&) {
    rigor_words = args;
    return 0;
}

// A local session over a split cleaned table of 60 rows, two attributes and two classes.
class DriverBuildLocal : public LocalSessionFixture {
protected:
    void SetUp() override {
        FacadeFixture::SetUp();
        std::ostringstream table;
        for (int i = 0; i < 60; ++i) table << i % 7 << ',' << (i * 3) % 11 << ',' << (i % 7 > 3 ? 1 : 0) << '\n';
        rigor_words.clear();
        start_session(table.str(), [](std::string_view name) {
            return name == "train_rigor" ? &train_rigor_stand_in : core::commands::find_command(name);
        });
        run.group<options::ReportOptions>().json = "r.json";
        run.group<options::BuildOptions>().optimize = Value(-1);
        run.n_instances = 60;
        interrupts::install_ctrlchandler(run.files);
    }
    void TearDown() override {
        interrupts::reset();
        LocalSessionFixture::TearDown();
    }
};

TEST_F(DriverBuildLocal, ThresholdBuildWithEffortTwoEstimatesAndStartsTheRigorousJob) {
    run.algorithm = "DT";
    run.group<options::BuildOptions>().effort = 2;
    build_model(run);
    ASSERT_EQ(rigor_words.size(), 8u);
    EXPECT_EQ(fs::path(rigor_words[0]).filename(), "model.pt");
    EXPECT_EQ(fs::path(rigor_words[1]).filename(), run.files.cleanfile);
    EXPECT_EQ(fs::path(rigor_words[0]).parent_path(), fs::path(rigor_words[1]).parent_path());
    EXPECT_EQ(std::vector<std::string>(rigor_words.begin() + 2, rigor_words.end()),
              (std::vector<std::string>{"-num_seeds", "2", "-backend_dir", "./", "-forcesplit", "-1"}));
    EXPECT_EQ(count_files(tmp.path(), "model.pt"), 1);
    EXPECT_EQ(runreport::get_session_value("estimate_decision_tree"),
              Value::dict({{"train_time_estimate", "a few seconds"}}));
}

TEST_F(DriverBuildLocal, NetworkWithoutPrimingEndsWithZeroAndNoPredictor) {
    run.algorithm = "NN";
    run.group<options::BuildOptions>().nopriming = true;
    run.outputfile = "a.py";
    build_model(run);
    try {
        network_stops(run);
        FAIL() << "no exit request";
    } catch (const core::ExitRequest& request) {
        EXPECT_EQ(request.status, 0);
    }
    EXPECT_EQ(count_files(tmp.path(), "model.pt"), 1);
    EXPECT_FALSE(fs::exists(run.files.cleanfile));
    EXPECT_FALSE(fs::exists("a.py"));
}

}  // namespace
}  // namespace quvenor::frontend::driver
