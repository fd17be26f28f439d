// The measurement notes: the standard warnings and the forwarded data meter texts with the
// driver's own count, the usage report that fails without counting, the decision-tree estimate,
// the -nofun and -measureonly stops and the model-kind note merged into the data meter document.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "client/meter.hpp"
#include "cloud/tovrel.hpp"
#include "core/errors.hpp"
#include "core/json.hpp"
#include "frontend/args_build.hpp"
#include "frontend/args_report.hpp"
#include "frontend/args_service.hpp"
#include "frontend/driver/measure_fixture.hpp"
#include "frontend/driver/steps.hpp"
#include "reporting/model_kinds.hpp"

namespace quvenor::frontend::driver {
namespace {

namespace fs = std::filesystem;

// A measured run whose usage report cannot be delivered, so each call of the step begins with one
// known warning that the helpers strip off. The step reports an early stop by throwing, which
// stop_status() turns into a number.
class DriverMeasureNotes : public MeasureFixture {
protected:
    void SetUp() override {
        // The base must go first: it enters the folder and seeds the session and the options that
        // the lines below add to.
        MeasureFixture::SetUp();
        // Nothing listens on the discard port: every usage report fails.
        client::Meter::server_tovrel = std::make_shared<cloud::Tovrel>("127.0.0.1", 9);
        run.group<options::ServiceOptions>().server = "127.0.0.1";
        run.group<options::ServiceOptions>().port = 9;
        run.algorithm = "RF";
        run.n_instances = 4;
        // The defaulting note takes its kind from here and not from run.algorithm, which the cases
        // on that note set to DT.
        run.DEFAULTMODEL = &reporting::RF;
    }

    // The options the step reads as each case starts: the defaults, a report and the discard port.
    void reset_options() {
        // Resets the option groups only. The algorithm, subsampled, meterout and warnings stay as
        // the previous case left them, so a loop that depends on them must set them itself.
        run.group<options::BuildOptions>() = {};
        run.group<options::ReportOptions>() = {};
        run.group<options::ServiceOptions>() = {};
        run.group<options::ReportOptions>().json = "r.json";
        run.group<options::ServiceOptions>().server = "127.0.0.1";
        run.group<options::ServiceOptions>().port = 9;
    }

    // The run's messages after the one warning of the failed usage report.
    std::vector<std::string> messages_after_ping() {
        std::vector<std::string> all = messages();
        EXPECT_FALSE(all.empty());
        // An EXPECT does not leave the function, so without this return front() would be called on
        // an empty vector.
        if (all.empty()) return all;
        EXPECT_EQ(all.front().rfind("WARNING: ", 0), 0u) << all.front();
        return {all.begin() + 1, all.end()};
    }

    // The status of the stop the step ended with, -1 when it went on.
    int stop_status() {
        // Only the exit request is caught; another exception passes through and fails the test.
        try {
            measurement_notes(run);
            return -1;
        } catch (const core::ExitRequest& request) {
            return request.status;
        }
    }
};

// One line that contains both "Note" and "Warning", so the step can forward it whole as either
// type. Its single note is the base for the note counts further down.
const std::string METER_DOC =
    R"({"instances": 4, "attributes": 3, "classes": 2, "recommendations": {"notes": ["Note: Classes are imbalanced."],)"
    R"( "warnings": ["Warning: Please add more rows."]}})";

TEST_F(DriverMeasureNotes, AFailedUsageReportWarnsWithoutCounting) {
    EXPECT_EQ(stop_status(), -1);
    EXPECT_EQ(messages_after_ping(), std::vector<std::string>{});
    // The two counts differ on purpose: the session counts the failed report's warning, while the
    // driver's own count, which decides the -nofun stop, leaves it out.
    EXPECT_EQ(session("warnings"), core::Value(1));
    EXPECT_EQ(run.warnings, 0);
}

TEST_F(DriverMeasureNotes, WarningsAreCountedAndShownAsAsked) {
    // The first WARNING is the message type put in front by messages(); the second belongs to the
    // text itself.
    const std::string no_numpy = "WARNING: Warning: Cannot find numpy. The output predictor may not run on this machine.";
    const std::string subsampled =
        "WARNING: Warning: Results on subsampled data may differ from original. Use -nsamples 0 to work on the entire "
        "data set.";
    struct Case {
        const char* name;
        std::function<void(DriverRun&)> set;
        bool numpy;
        bool subsampled;
        std::string meterout;
        std::vector<std::string> shown;
        std::int64_t counted;
    };
    // Counting and showing are separate: with -q a missing numpy is counted but not shown, and
    // -Wall shows warnings again despite -q. Forwarded meter lines count only as warnings, so the
    // three-line case gives four messages but a count of 2. Its third line holds both words and
    // appears twice, warning first, and the carriage return of the first line is dropped.
    const std::vector<Case> cases = {
        {"quiet, all well",
         [](DriverRun& r) { r.group<options::ReportOptions>().verbosity = 0; },
         true,
         false,
         METER_DOC + "\n",
         {},
         0},
        {"no numpy, -q",
         [](DriverRun& r) { r.group<options::ReportOptions>().verbosity = 0; },
         false,
         false,
         "",
         {},
         1},
        {"no numpy, subsampled", [](DriverRun&) {}, false, true, "", {no_numpy, subsampled}, 2},
        {"subsampled, -q -Wall",
         [](DriverRun& r) {
             r.group<options::ReportOptions>().verbosity = 0;
             r.group<options::ReportOptions>().Wall = true;
         },
         true,
         true,
         "",
         {subsampled},
         1},
        {"-Wall on a document with a warning",
         [](DriverRun& r) { r.group<options::ReportOptions>().Wall = true; },
         true,
         false,
         METER_DOC + "\n",
         {"WARNING: " + METER_DOC},
         1},
        {"-pedantic gives warning and note",
         [](DriverRun& r) { r.group<options::ReportOptions>().pedantic = true; },
         true,
         false,
         METER_DOC,
         {"WARNING: " + METER_DOC, "NOTE: " + METER_DOC},
         1},
        {"-pedantic, line by line",
         [](DriverRun& r) { r.group<options::ReportOptions>().pedantic = true; },
         true,
         false,
         "a Warning\r\nNote b\nNotice: Note and Warning\n",
         {"WARNING: a Warning", "NOTE: Note b", "WARNING: Notice: Note and Warning",
          "NOTE: Notice: Note and Warning"},
         2},
        {"words are case-sensitive",
         [](DriverRun& r) { r.group<options::ReportOptions>().pedantic = true; },
         true,
         false,
         "warning note\n",
         {},
         0},
    };
    for (const Case& c : cases) {
        // The fresh report has to come before seed_session(), because the session values are
        // stored in the current report.
        runreport::FreshRunReport fresh;
        seed_session();
        reset_options();
        c.set(run);
        // The run was built on this platform object, so replacing the function here takes effect
        // in the step called below.
        platform.hasNumpy = [&c] { return c.numpy; };
        run.subsampled = c.subsampled;
        run.meterout = c.meterout;
        run.warnings = 0;
        EXPECT_EQ(stop_status(), -1) << c.name;
        EXPECT_EQ(messages_after_ping(), c.shown) << c.name;
        EXPECT_EQ(run.warnings, c.counted) << c.name;
    }
}

TEST_F(DriverMeasureNotes, TheEarlyStopsShowTheDataMeterAndRemoveTheCleanedTable) {
    struct Case {
        const char* name;
        std::function<void(DriverRun&)> set;
        bool cleanfile_there;
        int status;
    };
    const std::vector<Case> cases = {
        {"-nofun with a warning",
         [](DriverRun& r) {
             // -nofun stops only when the driver has counted a warning, and subsampling supplies
             // one. The next case has just the failed usage report, which is not counted, so it
             // goes on.
             r.group<options::BuildOptions>().nofun = true;
             r.subsampled = true;
         },
         true, 0},
        {"-nofun without a warning goes on",
         [](DriverRun& r) { r.group<options::BuildOptions>().nofun = true; }, true, -1},
        {"-measureonly", [](DriverRun& r) { r.group<options::BuildOptions>().measureonly = true; },
         true, 0},
        {"-measureonly, cleaned table gone",
         [](DriverRun& r) { r.group<options::BuildOptions>().measureonly = true; }, false, 0},
        {"-nofun -measureonly",
         [](DriverRun& r) {
             r.group<options::BuildOptions>().measureonly = r.group<options::BuildOptions>().nofun =
                 true;
         },
         true, 0},
    };
    for (const Case& c : cases) {
        runreport::FreshRunReport fresh;
        seed_session();
        // Puts the document in the session directly, so the step finds a measurement without a
        // split or a meter request.
        runreport::session("datameter", core::json::parse(METER_DOC));
        reset_options();
        // Must come before c.set(), which turns subsampled on in the first case; it is cleared
        // here so that the later cases do not inherit it.
        run.subsampled = false;
        run.warnings = 0;
        c.set(run);
        // The table is written again for each case because an early stop removes it. The case
        // without a table shows that a stop still ends with status 0 when there is nothing to
        // remove.
        if (c.cleanfile_there) dir.write("clean123.csv", "1,2,3,0\n");
        else fs::remove(dir.path() / "clean123.csv");
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(stop_status(), c.status) << c.name;
        const std::string printed = ::testing::internal::GetCapturedStdout();
        // The table may be gone only after a stop; a run that goes on still needs it.
        EXPECT_EQ(fs::exists(dir.path() / "clean123.csv"), c.status != 0) << c.name;
        EXPECT_NE(printed.find("Pre-training Measurements"), std::string::npos) << c.name;
        const core::Value notes = session("datameter")["recommendations"]["notes"];
        // A stop comes before the model-kind note is added, leaving the document's one note; a run
        // that goes on has two.
        EXPECT_EQ(notes.size(), c.status == 0 ? 1u : 2u) << c.name;
    }
}

TEST_F(DriverMeasureNotes, TheDecisionTreeEstimateIsMadeForMeasureOnlyOrAVerboseTreeRun) {
    struct Case {
        const char* name;
        bool measureonly;
        std::int64_t verbosity;
        const char* algorithm;
        bool estimated;
    };
    // The estimate needs -measureonly, whatever the verbosity and the algorithm, or else a DT run
    // with verbosity above 0.
    const std::vector<Case> cases = {
        {"-measureonly with RF", true, 0, "RF", true},
        {"DT", false, 1, "DT", true},
        {"DT, -q", false, 0, "DT", false},
        {"RF", false, 2, "RF", false},
    };
    for (const Case& c : cases) {
        runreport::FreshRunReport fresh;
        seed_session();
        run.group<options::BuildOptions>().measureonly = c.measureonly;
        run.group<options::ReportOptions>().verbosity = c.verbosity;
        run.algorithm = c.algorithm;
        // The status is ignored: the -measureonly case stops with 0 and the others go on. The
        // estimate is recorded before that stop, so it can be read in both situations.
        stop_status();
        EXPECT_EQ(session("estimate_decision_tree"),
                  c.estimated ? core::Value::dict({{"prime_time_estimate", "a few seconds"}}) : core::Value())
            << c.name;
    }
}

TEST_F(DriverMeasureNotes, TheModelKindNoteJoinsTheDataMeterNotes) {
    struct Case {
        const char* name;
        std::optional<std::string> forcemodel;
        bool measured;
        // The exact JSON text, so key order counts: after the merge "recommendations" comes first,
        // although METER_DOC has it last.
        std::string recorded;
    };
    const std::string defaulting = "Defaulting to RF model. Model can be forced with -f parameter.";
    const std::vector<Case> cases = {
        {"default model, measured", std::nullopt, true,
         R"({"recommendations": {"notes": ["Note: Classes are imbalanced.", ")" + defaulting +
             R"("], "warnings": ["Warning: Please add more rows."]}, "instances": 4, "attributes": 3, "classes": 2})"},
        {"-f DT, measured", "DT", true,
         R"({"recommendations": {"notes": ["Note: Classes are imbalanced.", "Model type DT given by user."],)"
         R"( "warnings": ["Warning: Please add more rows."]}, "instances": 4, "attributes": 3, "classes": 2})"},
        {"-f empty, not measured (-modelonly)", "", false, R"({"recommendations": {"notes": [")" + defaulting + "\"]}}"},
    };
    for (const Case& c : cases) {
        runreport::FreshRunReport fresh;
        seed_session();
        // Without a measured document the step creates one that holds nothing but the note.
        if (c.measured) runreport::session("datameter", core::json::parse(METER_DOC));
        // An empty -f is treated like none at all and gives the defaulting note; only a real name
        // gives "given by user".
        run.group<options::BuildOptions>().forcemodel = c.forcemodel;
        // Differs from the default kind on purpose: the defaulting note must still say RF.
        run.algorithm = "DT";
        EXPECT_EQ(stop_status(), -1) << c.name;
        EXPECT_EQ(core::json::dumps(session("datameter")), c.recorded) << c.name;
    }
}

}  // namespace
}  // namespace quvenor::frontend::driver
