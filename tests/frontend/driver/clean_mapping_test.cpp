// The class mapping record after cleaning: the mapping text, the target's name and the cleaned
// table's size in the run report.
#include <gtest/gtest.h>

#include <string>

#include "core/pytext.hpp"
#include "frontend/driver/clean_fixture.hpp"
#include "frontend/driver/steps.hpp"
#include "runreport/session.hpp"

namespace quvenor::frontend::driver {
namespace {

class DriverCleanMapping : public testing::CleanFixture {
protected:
    // The cleaned table is filler of a given length, so its size is all it contributes. The
    // mapping is put in by hand, and check_classes turns both into session records.
    void record(const std::string& options, std::size_t table_bytes) {
        set_options("in.csv", options);
        run_.inputfile = work_.write("clean123.csv", std::string(table_bytes, 'x'));
        run_.remapping = core::Value::dict({{"it's", 0}, {"no", 1}});
        check_classes(run_);
    }
    static std::string session(const char* key) { return core::py::repr(runreport::get_session_value(key)); }
};

TEST_F(DriverCleanMapping, RecordsTheMappingTargetAndSize) {
    run_.processed_header = {"a", "T"};
    record("", 1048576);
    EXPECT_EQ(run_.classmap, "{\"it's\": 0, 'no': 1}");
    EXPECT_EQ(session("class_mapping"), "{\"it's\": 0, 'no': 1}");
    EXPECT_EQ(session("target"), "'T'");
    // The size is the bytes over 1048576, to four decimals: 1048576 gives 1.0000, and 12345 below
    // gives 0.01177, rounded to 0.0118.
    EXPECT_EQ(session("filesize_in_mb"), "'1.0000'");

    // Without -target the last column, T, was the target. Here the option names a, and the second
    // record replaces the session values of the first.
    record("-target a", 12345);
    EXPECT_EQ(session("target"), "'a'");
    EXPECT_EQ(session("filesize_in_mb"), "'0.0118'");
}

TEST_F(DriverCleanMapping, AHeaderlessTargetIsNamedTarget) {
    run_.processed_header = {"0", "1", "target"};
    record("-headerless", 0);
    EXPECT_EQ(session("target"), "'target'");
    EXPECT_EQ(session("filesize_in_mb"), "'0.0000'");
}

}  // namespace
}  // namespace quvenor::frontend::driver
