// The console sections of a whole run come in the order header, data meter, predictor, messages;
// -q prints none of them.
#include <gtest/gtest.h>

#include <string>

#include "e2e/driver/driver_run.hpp"

namespace quvenor::testing::driver_e2e {
namespace {

TEST(DriverE2eSections, ComeInOrderAndQuietPrintsNone) {
    for (const bool quiet : {false, true}) {
        SCOPED_TRACE(quiet ? "-q" : "default");
        Sandbox box;
        box.write("f.csv", f_csv());
        std::vector<std::string> args = {"f.csv", "-target", "T", "-ignorecolumns", "b", "-y"};
        // The messages section shows its time lines only after a run of more than three seconds;
        // the deprecated model letters QC (a DT build) give it a message to show in any case.
        if (quiet) {
            args.push_back("-q");
        } else {
            args.insert(args.end(), {"-f", "QC"});
        }
        const RunResult result = box.run(args);
        ASSERT_EQ(result.status, 0) << result.out << result.err;
        const std::string& out = result.out;
        const std::size_t header = out.find("Quvenorix ");
        const std::size_t data = out.find("Pre-training Measurements");
        const std::size_t predictor = out.find("Predictor:");
        const std::size_t messages = out.find("Messages:");
        if (quiet) {
            EXPECT_EQ(header, std::string::npos) << out;
            EXPECT_EQ(data, std::string::npos) << out;
            EXPECT_EQ(predictor, std::string::npos) << out;
            EXPECT_EQ(out.find("Cleaning..."), std::string::npos) << out;
        } else {
            ASSERT_NE(header, std::string::npos) << out;
            ASSERT_NE(messages, std::string::npos) << out;
            EXPECT_LT(header, data);
            EXPECT_LT(data, predictor);
            EXPECT_LT(predictor, messages);
        }
        EXPECT_TRUE(box.exists("a.py"));
    }
}

}  // namespace
}  // namespace quvenor::testing::driver_e2e
