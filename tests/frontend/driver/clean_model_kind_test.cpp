// After cleaning: the clean-only stop, the -nc class count, the cloud files, the model kind and
// the cleaned table's positions of the columns the ranking must keep.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "client/facade_fakes.hpp"
#include "core/pytext.hpp"
#include "frontend/args_build.hpp"
#include "frontend/args_service.hpp"
#include "frontend/driver/clean_fixture.hpp"
#include "frontend/driver/steps.hpp"
#include "reporting/model_kinds.hpp"
#include "runreport/session.hpp"

namespace quvenor::frontend::driver {
namespace {

// Starts each test where a finished cleaning would leave the run: a three-row cleaned table on
// disk, its classes mapped to 0, 1 and 2, and no input column dropped. So settle_model_kind can be
// tested without the cleaner.
class DriverCleanModelKind : public testing::CleanFixture {
protected:
    DriverCleanModelKind() {
        work_.write("clean123.csv", "1,2,0\n3,4,1\n5,6,2\n");
        run_.csv_header = core::Value::list({"a", "b", "c", "T"});
        run_.column_index_map = {0, 1, 2, 3};
        run_.remapping = core::Value::dict({{"no", 0}, {"yes", 1}, {"maybe", 2}});
        run_.classmap = core::py::repr(run_.remapping);
        run_.n_classes = 3;
        run_.n_attrs = 3;
    }

    // Parses the options afresh and runs the step; --runlocalonly keeps the step from wiping files
    // through the cloud session.
    std::optional<int> settle(const std::string& options) {
        set_options("in.csv", "--runlocalonly " + options);
        return status_of([this] { settle_model_kind(run_); });
    }
};

TEST_F(DriverCleanModelKind, CleanOnlyStopsWithTheStateFileAndKeepsTheTable) {
    // -nc 2 disagrees with the three classes and alone would stop with 51, so the second pass
    // shows that the clean-only stop comes before the class count check.
    for (const char* options : {"-cleanonly", "-cleanonly -nc 2"}) {
        runreport::FreshRunReport fresh;
        EXPECT_EQ(settle(options), 0) << options;
        EXPECT_TRUE(in_work("clean.state")) << options;
        EXPECT_TRUE(in_work("clean123.csv")) << options;
        EXPECT_EQ(messages(), "NOTE 0 Clean only output: clean.csv, clean.state\n");
        EXPECT_EQ(core::py::repr(runreport::get_session_value("clean_report")["num_classes"]), "3");
    }
}

TEST_F(DriverCleanModelKind, TheClassCountMustMatchNc) {
    // -nc 0 sets no limit, just like leaving the option out; 3 equals the run's count.
    for (const char* options : {"", "-nc 0", "-nc 3"}) {
        EXPECT_EQ(settle(options), std::nullopt) << options;
    }
    EXPECT_EQ(messages(), "");
    // Unlike the clean-only stop, the mismatch also removes the cleaned table.
    EXPECT_EQ(settle("-nc 2"), 51);
    EXPECT_EQ(messages(), "CRITICAL 51 Error: Found 3 classes in input. Parameter --nclasses enforces 2.\n");
    EXPECT_FALSE(in_work("clean123.csv"));
}

TEST_F(DriverCleanModelKind, ModelKindClassToFavourAndSeeds) {
    // A start value other than 1 makes the reset to one seed visible below.
    run_.numseeds = 7;
    EXPECT_EQ(settle("-f DT -O all"), std::nullopt);
    EXPECT_EQ(run_.algorithm, "DT");
    EXPECT_EQ(runreport::get_session_value("algorithm"), core::Value("DT"));
    // -O all is stored as -1, and -O yes further down as 1.
    EXPECT_EQ(run_.group<options::BuildOptions>().optimize, core::Value(-1));
    EXPECT_EQ(run_.numseeds, 1);

    // Without -f the kind is the run's default, the one fixed at start-up.
    run_.DEFAULTMODEL = reporting::DEFAULT_MODEL_KIND_WITHOUT_XGBOOST;
    EXPECT_EQ(settle("-O yes"), std::nullopt);
    EXPECT_EQ(run_.algorithm, "NN");
    EXPECT_EQ(run_.group<options::BuildOptions>().optimize, core::Value(1));
}

TEST_F(DriverCleanModelKind, ColumnsToKeepAreCleanedTablePositions) {
    const std::string ignored_b =
        "WARNING 0 Warning: Feature b is left out with -ignorecolumns, so the attribute ranking cannot keep it.\n";
    // column_index_map holds the input column found at each cleaned position; expected holds the
    // reverse lookup, in the order of -usecolumns. With the map {0, 2, 3}, c is input column 2 at
    // position 1 and a is input column 0 at position 0, so c,a becomes {1, 0}. Without either
    // -usecolumns or -rank the result is empty.
    struct Case {
        const char* options;
        bool headerless;
        std::vector<std::int64_t> column_index_map;
        std::vector<std::int64_t> expected;
        std::string messages;
    } cases[] = {
        {"-usecolumns b,a -rank", false, {0, 1, 2, 3}, {1, 0}, ""},
        {"-usecolumns b,a", false, {0, 1, 2, 3}, {}, ""},
        {"-rank", false, {0, 1, 2, 3}, {}, ""},
        {"-usecolumns c,a -rank", false, {0, 2, 3}, {1, 0}, ""},
        {"-headerless -usecolumns 2,0 -rank", true, {0, 2, 3}, {1, 0}, ""},
        // A name or number that is no column was recorded (58) and is left out.
        {"-usecolumns x,a -rank", false, {0, 1, 2, 3}, {0}, ""},
        {"-headerless -usecolumns 7,0,-1 -rank", true, {0, 2, 3}, {0}, ""},
        // An ignored column is not in the cleaned table: it is named and left out.
        {"-usecolumns b,c -ignorecolumns b -rank", false, {0, 2, 3}, {1}, ignored_b},
        {"-usecolumns b -ignorecolumns b -rank", false, {0, 2, 3}, {}, ignored_b},
        // The target is the class column, which the ranking keeps anyway.
        {"-usecolumns T,b -rank", false, {0, 1, 2, 3}, {1}, ""},
        {"-headerless -usecolumns 3,1 -rank", true, {0, 1, 2, 3}, {1}, ""},
    };
    for (const auto& c : cases) {
        runreport::FreshRunReport fresh;
        // Without a header the columns go by number, so the header list holds integers and the
        // -usecolumns words are numbers.
        run_.csv_header = c.headerless ? core::Value::list({0, 1, 2, 3}) : core::Value::list({"a", "b", "c", "T"});
        run_.column_index_map = c.column_index_map;
        EXPECT_EQ(settle(c.options), std::nullopt) << c.options;
        EXPECT_EQ(run_.col_idxs_to_keep, c.expected) << c.options;
        EXPECT_EQ(messages(), c.messages) << c.options;
    }
}

TEST_F(DriverCleanModelKind, OnlyCloudModeWipesTheUsersFiles) {
    struct CountingSession : quvenor::testing::FakeSession {
        using FakeSession::FakeSession;
        // Reports each wipe as done, so that the count is all the test has to look at.
        bool wipe() override {
            ++wipes;
            return true;
        }
        int wipes = 0;
    };
    quvenor::testing::Events events;
    auto session = std::make_shared<CountingSession>(events);
    // The session is shared through a static member, so it is taken out again at the end, before
    // the local events it was built with go away.
    client::Meter::tovrel = session;
    EXPECT_EQ(settle(""), std::nullopt);
    EXPECT_EQ(session->wipes, 0);
    // settle would add --runlocalonly again, so this pass sets the options itself and calls the
    // step directly.
    set_options("in.csv", "");
    run_.group<options::ServiceOptions>().runlocalonly = false;
    settle_model_kind(run_);
    EXPECT_EQ(session->wipes, 1);
    client::Meter::tovrel.reset();
}

}  // namespace
}  // namespace quvenor::frontend::driver
