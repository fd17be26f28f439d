// The measurement steps against this process's backend: the real ranking, split and data meter on
// a cleaned table whose target sat between the attributes of the input.
#include <gtest/gtest.h>

#include <set>

#include "backend/commands/all_commands.hpp"
#include "client/local/in_process_endpoint.hpp"
#include "client/meter.hpp"
#include "cloud/tovrel.hpp"
#include "core/errors.hpp"
#include "frontend/args_build.hpp"
#include "frontend/args_service.hpp"
#include "frontend/args_table.hpp"
#include "frontend/driver/measure_fixture.hpp"
#include "frontend/driver/steps.hpp"

namespace quvenor::frontend::driver {
namespace {

using DriverMeasureLocal = MeasureFixture;

// Input a, b, T, c with T set by a and c: cleaned as a, b, c and the class id.
std::string cleaned_table() {
    std::string text;
    // The seed is fixed and unsigned 32-bit arithmetic wraps, so each run draws the same 200 rows
    // and the checks below do not vary with the data.
    std::uint32_t state = 12345;
    const auto next = [&state] {
        state = state * 1103515245u + 12345u;
        // Draws from the upper half of the state, because the low bits of such a generator repeat
        // after short periods; the remainder keeps a value within 0 to 99.
        return static_cast<int>((state >> 16) % 100);
    };
    for (int row = 0; row < 200; ++row) {
        const int a = next(), b = next(), c = next();
        // A sum of 101 or more gives class 0: a = 60 with c = 41 is class 0, with c = 40 it is
        // class 1. b has no influence on the class.
        text += std::to_string(a) + "," + std::to_string(b) + "," + std::to_string(c) + "," +
                (a + c > 100 ? "0" : "1") + "\n";
    }
    return text;
}

TEST_F(DriverMeasureLocal, RankingSplitAndDataMeterOnTheRealBackend) {
    quvenor::testing::TempDir tmp;
    quvenor::testing::ScopedEnv tmpdir("TMPDIR", tmp.path().string());
    FacadeFixture::session->logins = {[] { return true; }};
    backend::register_all_commands();
    client::install_local_backend();
    client::Meter::dontconnect("localhost", 8080, true);
    client::Meter::server_tovrel = std::make_shared<cloud::Tovrel>("127.0.0.1", 9);

    dir.write("clean123.csv", cleaned_table());
    run.processed_header = {"a", "b", "c", "T"};
    // Maps each cleaned column to its input column: c stands third in the cleaned table but was
    // input column 3, and the class id at the end came from input column 2.
    run.column_index_map = {0, 1, 3, 2};
    run.col_idxs_to_keep = {};
    run.n_attrs = 3;
    run.n_instances = 200;
    run.algorithm = "RF";
    run.group<options::TableOptions>().attributerank = 0;
    run.group<options::BuildOptions>().measureonly = true;
    run.group<options::ServiceOptions>().server = "127.0.0.1";
    run.group<options::ServiceOptions>().port = 9;

    rank_attributes(run);
    const core::Value ranking = session("attributerank");
    // A multiset keeps repeats, so a column that is both selected and ignored, or listed twice,
    // makes the comparison fail. The ranking reports input numbers, hence 3 for c and no 2 for the
    // target.
    std::multiset<std::int64_t> columns;
    for (const char* key : {"to_select_idxs", "to_ignore_idxs"}) {
        for (const core::Value& column : ranking[key].as_list()) columns.insert(column.as_int());
    }
    EXPECT_EQ(columns, (std::multiset<std::int64_t>{0, 1, 3}));
    for (const core::Value& step : ranking["test_accuracy_progression"].as_list()) EXPECT_NE(step[0].as_int(), 2);

    split_and_measure(run);
    const core::Value datameter = session("datameter");
    // Stops the test here if no document was recorded, since the lines below index into it; the
    // raw answer is shown to explain why.
    ASSERT_TRUE(datameter.is_dict()) << run.meterout;
    EXPECT_TRUE(datameter["end_time"].is_float());
    const core::Value& notes = datameter["recommendations"]["notes"];
    ASSERT_GT(notes.size(), 0u);
    // The driver appends its own texts after the notes already in the document, so the effort text
    // has to be the last one.
    EXPECT_EQ(notes[notes.size() - 1],
              core::Value("If predictor accuracy is insufficient, try using the effort option -e with a value of 5 or "
                          "more to increase training time."));

    try {
        measurement_notes(run);
        ADD_FAILURE() << "-measureonly goes on";
    } catch (const core::ExitRequest& request) {
        EXPECT_EQ(request.status, 0);
    }
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "clean123.csv"));
    EXPECT_EQ(session("estimate_decision_tree"), core::Value::dict({{"prime_time_estimate", "a few seconds"}}));
    client::Meter::wipe();
}

}  // namespace
}  // namespace quvenor::frontend::driver
