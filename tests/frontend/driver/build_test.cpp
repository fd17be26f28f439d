// The model build and the network stops on a filled run state with the facade faked: the requests
// of each model kind with their arguments, the refused ONNX requests, Ctrl-C inside and outside a
// rigorous build, and the two stops that end a network run with status 0.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "client/facade_fakes.hpp"
#include "core/errors.hpp"
#include "core/interrupt.hpp"
#include "frontend/args_build.hpp"
#include "frontend/args_report.hpp"
#include "frontend/driver/ctrl_c.hpp"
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
using core::Value;
using ::testing::HasSubstr;
using ::testing::Not;
using client::Meter;
using client::MeterHooks;
using testing::Events;

// An endpoint whose call of one method trips: Ctrl-C before the backend answers, or a failure.
class TrippingEndpoint : public testing::FakeEndpoint {
public:
    // The trip action is free to raise the interrupt flag, to throw, or to do both, which lets a
    // test choose how the request breaks off.
    TrippingEndpoint(Events& events, std::string method, std::function<void()> trip)
        : FakeEndpoint(events), method_(std::move(method)), trip_(std::move(trip)) {}
    Value call(const std::string& method, const std::vector<Value>& params) override {
        // The fake's own call finishes before the trip. If the trip throws, the answer is lost and
        // the caller sees a request that never returned; other methods pass through unchanged.
        Value answer = FakeEndpoint::call(method, params);
        if (method == method_) trip_();
        return answer;
    }

private:
    std::string method_;
    std::function<void()> trip_;
};

// Gives each test a filled run state in a folder of its own, with the clean file and the stub file
// really on disk, so that a test can see which of them a stop or a Ctrl-C removes. Backend
// requests go to the fake endpoint and are read back through calls(), messages through
// criticals(), and exit requests through exit_status().
class DriverBuild : public testing::FacadeFixture {
protected:
    // The order of the members carries this: dir_ must exist before in_ enters it, and platform_
    // before run_ is built on it.
    DriverBuild() : in_(dir_.path()), run_(platform_) {}

    void SetUp() override {
        FacadeFixture::SetUp();
        Spinner::set_verbose_level(0);
        // Relative names, resolved in the temporary folder that in_ entered during construction.
        run_.files = {.cleanfile = "clean123.csv", .stubfile = "stub123.py"};
        std::ofstream(run_.files.cleanfile) << "a,T\n1,no\n";
        std::ofstream(run_.files.stubfile) << "pass\n";
        // Waits end at once, or at a pending Ctrl-C as the real pause does.
        install_hooks([](MeterHooks& hooks) {
            hooks.pause = [](std::chrono::milliseconds) { core::interrupt::check(); };
        });
        // The pending flag and the handler outlive a single test, so both are put back to a known
        // state before ctrlchandler is installed. The file names must be set by then, because the
        // handler is given run_.files to clean up.
        core::interrupt::clear();
        interrupts::reset();
        interrupts::install_ctrlchandler(run_.files);
        run_.group<options::ReportOptions>().json = "r.json";
        // The id that -O all resolves to, so no single class is favoured.
        run_.group<options::BuildOptions>().optimize = Value(-1);
        run_.n_instances = 1000;
        run_.outputfile = "a.py";
    }
    // Undoes the handler and any flag a test left raised, before the base fixture goes down.
    // Otherwise the next interrupt check in the process could act on an old Ctrl-C.
    void TearDown() override {
        interrupts::reset();
        core::interrupt::clear();
        FacadeFixture::TearDown();
    }

    // The backend calls, without the token questions.
    Events calls() const {
        Events out;
        for (const auto& e : events) {
            if (e != "token") out.push_back(e);
        }
        return out;
    }
    // Returns every message as its level, a space and its text, with no filter on the level. An
    // empty result therefore means that the run reported nothing at all.
    static std::vector<std::string> criticals() {
        std::vector<std::string> texts;
        for (const auto& m : runreport::messages()) texts.push_back(std::to_string(m.level()) + " " + m.blurb());
        return texts;
    }
    // The status the step ends the run with.
    static int exit_status(const std::function<void()>& step) {
        // Catches the exit request alone; another exception reaches the test framework and fails
        // the test there.
        try {
            step();
        } catch (const core::ExitRequest& request) {
            return request.status;
        }
        ADD_FAILURE() << "no exit request";
        // A value that no test here expects, so the caller's comparison fails as well.
        return -1000;
    }

    quvenor::testing::TempDir dir_;
    quvenor::testing::InFolder in_;
    runreport::FreshRunReport report_;
    Platform platform_;
    DriverRun run_;
};

// One run of build_model: options changes freshly reset build options, and expected lists the
// backend calls in order, without the token questions.
struct BuildCase {
    const char* name;
    const char* algorithm;
    std::function<void(options::BuildOptions&)> options;
    Events expected;
};

// A build is a request, the wait for it to finish, and the question how it ended. A rigorous run
// follows as a second such job when the effort is above 1 and priming is not switched off.
TEST_F(DriverBuild, EachKindSendsItsRequestsInOrder) {
    // After each build job, the question how it ended.
    const std::string LAST = "lastJob('T')";
    const std::string xgb = "buildXGBModel('T', 'train.csv', 'val.csv', 'model.pt')";
    const std::string network = "buildModel('T', 'train.csv', 'val.csv', 'model.pt', 1, False)";
    // The stop value is a percentage on the command line and a fraction in the request: 95 is sent
    // as 0.95 and 87.5 as 0.875. The effort travels as text, '3', and the forced split as the last
    // argument of rigorRun, 70 or else -1. For a network, the favoured class shows up in
    // primeModel and rigorRun, while the fifth argument of buildModel is 1 in all the cases.
    const std::vector<BuildCase> cases = {
        {"RF default", "RF", [](options::BuildOptions&) {}, {xgb, "isBusy()", LAST}},
        {"RF effort 2", "RF", [](options::BuildOptions& a) { a.effort = 2; },
         {xgb, "isBusy()", LAST, "rigorRun('T', 'model.pt', 'clean123.csv', '2', -1, False, -1)", "isBusy()", LAST}},
        {"RF effort 5 without priming", "RF",
         [](options::BuildOptions& a) {
             a.effort = 5;
             a.nopriming = true;
         },
         {xgb, "isBusy()", LAST}},
        {"DT stop at 95, split 70, effort 3", "DT",
         [](options::BuildOptions& a) {
             a.stopat = Value(95);
             a.effort = 3;
             a.forcesplit = 70;
         },
         {"buildMEModel('T', 'train.csv', 'val.csv', 'model.pt', 0.95)", "isBusy()", LAST,
          "rigorRun('T', 'model.pt', 'clean123.csv', '3', -1, False, 70)", "isBusy()", LAST}},
        {"DT effort 1", "DT", [](options::BuildOptions&) {},
         {"buildMEModel('T', 'train.csv', 'val.csv', 'model.pt', 1.0)", "isBusy()", LAST}},
        {"NN default", "NN", [](options::BuildOptions&) {},
         {network, "isBusy()", LAST, "modelmeter('T', 'model.pt', False)",
          "primeModel('T', 'train.csv', 'val.csv', 'model.pt', 1.0, -1, False)", "isBusy()", LAST}},
        {"NN favouring class 1, balanced, effort 2", "NN",
         [](options::BuildOptions& a) {
             a.optimize = Value(1);
             a.balance = true;
             a.effort = 2;
             a.stopat = Value(87.5);
         },
         {"buildModel('T', 'train.csv', 'val.csv', 'model.pt', 1, True)", "isBusy()", LAST,
          "modelmeter('T', 'model.pt', False)", "primeModel('T', 'train.csv', 'val.csv', 'model.pt', 0.875, 1, True)",
          "isBusy()", LAST, "rigorRun('T', 'model.pt', 'clean123.csv', '2', 1, True, -1)", "isBusy()", LAST}},
        {"NN without priming", "NN",
         [](options::BuildOptions& a) {
             a.nopriming = true;
             a.effort = 4;
         },
         {network, "isBusy()", LAST, "modelmeter('T', 'model.pt', False)"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Calls pile up in the shared list, so it is emptied to compare this case alone.
        events.clear();
        // Starts from default options, or the effort and priming settings of one case would leak
        // into the next. The reset also drops the -1 from SetUp, which is why optimize is set
        // again below.
        run_.group<options::BuildOptions>() = options::BuildOptions{};
        run_.group<options::ReportOptions>() = options::ReportOptions{};
        run_.group<options::BuildOptions>().optimize = Value(-1);
        c.options(run_.group<options::BuildOptions>());
        run_.algorithm = c.algorithm;
        build_model(run_);
        EXPECT_EQ(calls(), c.expected);
    }
    // Checked after the loop, so it holds for all the cases together.
    EXPECT_TRUE(criticals().empty());
}

// Each tree kind has its own status and text, 52 for DT and 65 for RF. The raw event list is
// checked rather than calls(), so not even a token question may have gone out.
TEST_F(DriverBuild, OnnxIsRefusedForTreesBeforeAnyRequest) {
    run_.group<options::BuildOptions>().onnx = true;
    run_.algorithm = "DT";
    EXPECT_EQ(exit_status([&] { build_model(run_); }), 52);
    run_.algorithm = "RF";
    EXPECT_EQ(exit_status([&] { build_model(run_); }), 65);
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(criticals(), (std::vector<std::string>{"52 Error: ONNX cannot model decision trees. Specify -f NN.",
                                                     "65 ONNX not supported for XGBoost models currently"}));
}

// Walks one run state through three builds. The expected words belong to 1000 instances and effort
// 3, so changing either here can change the text.
TEST_F(DriverBuild, SessionEstimates) {
    run_.algorithm = "DT";
    run_.group<options::BuildOptions>().effort = 3;
    build_model(run_);
    EXPECT_EQ(runreport::get_session_value("estimate_decision_tree"),
              Value::dict({{"train_time_estimate", "less than a minute"}}));

    // Without an empty session the estimate from the first build would still be there and hide
    // whether the quiet build wrote one.
    runreport::get_session() = Value::dict();
    run_.group<options::ReportOptions>().verbosity = 0;  // -q: no estimate
    build_model(run_);
    EXPECT_FALSE(runreport::get_session().contains("estimate_decision_tree"));

    // Verbosity is still 0 here. The neural network entry is written all the same, as an empty
    // dict.
    run_.algorithm = "NN";
    run_.group<options::BuildOptions>().nopriming = true;
    build_model(run_);
    EXPECT_EQ(runreport::get_session_value("estimate_neural_net"), Value::dict());
}

TEST_F(DriverBuild, TheNetworkIsPrintedAtVerbosityThreeOnly) {
    // The canned answer is found by method name.
    endpoint->answers["printModel"] = Value("Sequential(Linear)");
    run_.algorithm = "NN";
    run_.group<options::ReportOptions>().verbosity = 2;
    build_model(run_);
    // The output is not cleared between the two builds, so the check for absence has to come
    // first.
    EXPECT_THAT(out.str(), Not(HasSubstr("Model created:")));
    run_.group<options::ReportOptions>().verbosity = 3;
    build_model(run_);
    EXPECT_THAT(out.str(), HasSubstr("Model created:\nSequential(Linear)\n"));
    // The printout is fetched from the backend, and nothing else is asked after it.
    EXPECT_EQ(calls().back(), "printModel('T', 'model.pt')");
}

// Interrupting the wait for the rigorous run gives up that run and keeps the model already built.
// build_model returns normally, with the stub file gone and the clean file kept for the later
// steps.
TEST_F(DriverBuild, CtrlCInTheRigorousWaitEndsTheTrainingOnly) {
    run_.algorithm = "RF";
    run_.group<options::BuildOptions>().effort = 2;
    // The queued answers are used in order, one per isBusy question. The first lets the tree build
    // finish, so the second reaches the rigorous job.
    endpoint->busy.push_back([] {  // the first busy answer of buildXGBModel: done
        return Value(false);
    });
    // Answering true leads into the pause, and the hook from SetUp notices the raised flag there.
    endpoint->busy.push_back([] {  // rigorRun: busy, and Ctrl-C during the heartbeat pause
        core::interrupt::raise_flag();
        return Value(true);
    });
    build_model(run_);
    EXPECT_EQ(criticals(), std::vector<std::string>{"-3 CTRL-C: interrupt training."});
    EXPECT_FALSE(fs::exists(run_.files.stubfile));
    EXPECT_TRUE(fs::exists(run_.files.cleanfile));  // the guard removes it later

    // ctrlchandler is back in force.
    core::interrupt::raise_flag();
    // This second Ctrl-C ends the run with -3, unlike the first, which proves that the handler was
    // swapped back after the rigorous wait.
    EXPECT_EQ(exit_status([] { interrupts::check_interrupt(); }), -3);
    EXPECT_FALSE(fs::exists(run_.files.cleanfile));
}

// Here the interrupt hits the rigorRun request itself, before any wait begins. It leaves
// build_model as core::Interrupted, and acting_on_ctrl_c lets it through instead of turning it
// into an exit request.
TEST_F(DriverBuild, CtrlCOutsideTheRigorousWaitUnwindsTheRun) {
    // Replaces the endpoint from the base fixture but writes to the same event list.
    Meter::rpcserver = std::make_shared<TrippingEndpoint>(events, "rigorRun", [] {
        core::interrupt::raise_flag();
        throw core::Interrupted{};
    });
    run_.algorithm = "DT";
    run_.group<options::BuildOptions>().effort = 2;
    EXPECT_THROW(acting_on_ctrl_c([&] { build_model(run_); }), core::Interrupted);
    // One message, although two layers see the interruption: it must not be reported a second time
    // on the way up.
    EXPECT_EQ(criticals(), std::vector<std::string>{"-3 CTRL-C: interrupt training."});
    EXPECT_FALSE(fs::exists(run_.files.stubfile));

    // ctrlchandler2 stays in force while the run unwinds.
    core::interrupt::raise_flag();
    // Under ctrlchandler this check would ask for exit status -3; here it throws Interrupted.
    EXPECT_THROW(interrupts::check_interrupt(), core::Interrupted);
}

// With the default effort there is no rigorous job, so the interrupt falls into the wait for the
// only build. The whole run is aborted with -3 and both working files are removed.
TEST_F(DriverBuild, CtrlCInAnOrdinaryBuildAbortsTheRun) {
    run_.algorithm = "RF";
    endpoint->busy.push_back([] {
        core::interrupt::raise_flag();
        return Value(true);
    });
    EXPECT_EQ(exit_status([&] { acting_on_ctrl_c([&] { build_model(run_); }); }), -3);
    EXPECT_EQ(criticals(), std::vector<std::string>{"-3 CTRL-C: aborting."});
    EXPECT_FALSE(fs::exists(run_.files.cleanfile));
    EXPECT_FALSE(fs::exists(run_.files.stubfile));
}

// The job's own wait may see Ctrl-C first and end the job as failed: the run still ends by Ctrl-C.
TEST_F(DriverBuild, AJobEndedByCtrlCAbortsTheRunRatherThanFailingTheStep) {
    run_.algorithm = "RF";
    // A failed job with no reason would normally fail the step. Together with the raised flag it
    // must count as a Ctrl-C.
    endpoint->answers["lastJob"] = Value::dict({{"failed", Value(true)}, {"reason", Value("")}});
    // Answering false skips the pause, so the flag is still pending when the job's result is read.
    endpoint->busy.push_back([] {
        core::interrupt::raise_flag();
        return Value(false);
    });
    EXPECT_EQ(exit_status([&] { acting_on_ctrl_c([&] { build_model(run_); }); }), -3);
    EXPECT_EQ(criticals(), std::vector<std::string>{"-3 CTRL-C: aborting."});
    EXPECT_FALSE(fs::exists(run_.files.cleanfile));
}

// An ordinary error from the rigorous request is not swallowed, and the handler for training is
// not swapped back on that path. The Ctrl-C raised afterwards shows this by throwing Interrupted.
TEST_F(DriverBuild, AFailingRigorousBuildPassesThroughUnderTheTrainingHandler) {
    Meter::rpcserver = std::make_shared<TrippingEndpoint>(events, "rigorRun", [] { throw core::RuntimeError("lost"); });
    run_.algorithm = "NN";
    run_.group<options::BuildOptions>().effort = 2;
    EXPECT_THROW(build_model(run_), core::RuntimeError);
    core::interrupt::raise_flag();
    EXPECT_THROW(interrupts::check_interrupt(), core::Interrupted);
    // The single message comes from the later Ctrl-C; the failure itself adds none at this level.
    EXPECT_EQ(criticals(), std::vector<std::string>{"-3 CTRL-C: interrupt training."});
}

// Calls the stop without building first, since it needs no more than the run state and the
// endpoint. The graph is produced by the backend and then downloaded under the output name.
TEST_F(DriverBuild, OnnxStopWritesTheGraphAndEndsWithZero) {
    std::ofstream("mergedfiles.csv") << "a,T\n";
    run_.group<options::BuildOptions>().onnx = true;
    run_.outputfile = "a.onnx";
    EXPECT_EQ(exit_status([&] { network_stops(run_); }), 0);
    EXPECT_EQ(calls(), (Events{"getONNXModel('T', 'model.pt', 'a.onnx')", "download a.onnx -> a.onnx"}));
    EXPECT_FALSE(fs::exists(run_.files.cleanfile));
    EXPECT_TRUE(fs::exists("mergedfiles.csv"));  // the user's own file
    EXPECT_THAT(out.str(), Not(HasSubstr("Warning")));
    EXPECT_THAT(out.str(), Not(HasSubstr("READY.")));
    EXPECT_TRUE(criticals().empty());

    out.str("");
    // This flag marks mergedfiles.csv as the run's own product, so the second stop deletes the
    // file that the first one had to keep.
    run_.wrote_mergedfiles = true;
    // The name ends in "py" without a dot, and that is enough for the warning.
    run_.outputfile = "modelpy";
    run_.group<options::ReportOptions>().verbosity = 2;
    // The clean file is already gone after the first stop, so this also shows that a missing file
    // does not upset the cleanup.
    EXPECT_EQ(exit_status([&] { network_stops(run_); }), 0);
    EXPECT_FALSE(fs::exists("mergedfiles.csv"));
    EXPECT_THAT(out.str(), HasSubstr("Warning: Writing an ONNX model graph into a file ending with py. Suggesting "
                                     "renaming it to end with .onnx.\n"));
    EXPECT_THAT(out.str(), HasSubstr("Output: modelpy\nREADY.\n"));
}

// This stop needs nothing from the backend: the event list stays empty even of token questions,
// and no predictor appears under the output name.
TEST_F(DriverBuild, NoPrimingStopEndsWithZeroAndNoPredictor) {
    run_.group<options::BuildOptions>().nopriming = true;
    EXPECT_EQ(exit_status([&] { network_stops(run_); }), 0);
    EXPECT_FALSE(fs::exists(run_.files.cleanfile));
    EXPECT_FALSE(fs::exists("a.py"));
    EXPECT_TRUE(events.empty());

    run_.group<options::BuildOptions>().nopriming = false;  // neither option: the run goes on
    EXPECT_NO_THROW(network_stops(run_));
}

}  // namespace
}  // namespace quvenor::frontend::driver
