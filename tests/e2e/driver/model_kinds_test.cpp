// Every row of the model kinds' table, compiled end to end: `-f` offers it, its build gives a
// program, and that program runs, predicts, agrees with its own validation and names its kind
// there by the table's title. A new kind that the predictor's template or a step of the run does
// not know fails here, not in a user's compile.
#include <gtest/gtest.h>

#include <string>

#include "core/json.hpp"
#include "e2e/driver/driver_run.hpp"
#include "reporting/model_kinds.hpp"

namespace quvenor::testing::driver_e2e {
namespace {

TEST(DriverE2eModelKinds, EveryKindCompilesAProgramThatRunsAndAgreesWithItsValidation) {
    Sandbox help;
    const RunResult usage = help.run({"-h"});
    ASSERT_EQ(usage.status, 0) << usage.err;
    const std::size_t at = usage.out.find("Force model type: ");
    ASSERT_NE(at, std::string::npos) << usage.out;
    const std::string offered = usage.out.substr(at, usage.out.find('\n', at) - at);
    for (const reporting::ModelKind* kind : reporting::MODEL_KINDS) {
        const std::string name(kind->name);
        SCOPED_TRACE(name);
        EXPECT_NE(offered.find(" " + name), std::string::npos) << offered;

        Sandbox box;
        box.write("f.csv", f_csv());
        box.write("new.csv", f_csv_unlabelled());
        const RunResult r = box.run({"f.csv", "-target", "T", "-f", name, "-y", "-json", "r.json"});
        ASSERT_EQ(r.status, 0) << r.out << r.err << "\n(each kind has its part of the predictor program in "
                               << "src/reporting/templates/predictor/" << name << ".jinja and its build step in "
                               << "src/frontend/driver/build.cpp)";
        const core::Value meter = box.report()["session"]["system_meter"];
        const RunResult own = box.python({"a.py", "f.csv", "-validate", "-json"});
        ASSERT_EQ(own.status, 0) << own.err;
        const core::Value validation = core::json::parse(own.out);
        EXPECT_EQ(validation["instance_count"], meter["instance_count"]);
        EXPECT_EQ(validation["number_correct"], meter["number_correct"]);
        const RunResult shown = box.python({"a.py", "f.csv", "-validate"});
        ASSERT_EQ(shown.status, 0) << shown.err;
        EXPECT_NE(shown.out.find("Classifier Type:                    " + std::string(kind->title) + "\n"),
                  std::string::npos)
            << shown.out << "(src/reporting/templates/predictor.jinja prints the title it is given)";
        const RunResult predicted = box.python({"a.py", "new.csv"});
        ASSERT_EQ(predicted.status, 0) << predicted.err;
        EXPECT_EQ(lines_of(predicted.out).size(), lines_of(f_csv_unlabelled()).size());
    }
}

}  // namespace
}  // namespace quvenor::testing::driver_e2e
