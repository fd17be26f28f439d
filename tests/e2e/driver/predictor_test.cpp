// The predictor steps through the real compiler: the validated program of the default road for
// RF and DT models checked against its own validation run, the -novalidation program, an output
// folder that does not exist, and a system meter whose interpreter prints junk.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/pytext.hpp"
#include "e2e/driver/driver_run.hpp"
#include "support/temp_dir.hpp"

namespace quvenor::testing::driver_e2e {
namespace {

namespace fs = std::filesystem;
using core::Value;


// Each test writes the f_csv() table into a fresh Sandbox, runs the compiler there, and judges the
// run by its exit status, the JSON report and the files left in the folder. The compile has to
// come first, since run.report() and run.read() look at what it wrote. The two helpers serve these
// checks: one looks for leftover files whose names begin with "stub", directly in the folder and
// not below it, the other searches the report's messages.
bool any_stub_left(const fs::path& folder) {
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename().string().starts_with("stub")) return true;
    return false;
}


// Type and text must both match in full, so the same text under another mtype does not count. One
// match is enough; repeated messages pass too.
bool has_message(const Value& report, const std::string& mtype, const std::string& blurb) {
    for (const Value& m : report["messages"].as_list())
        if (m["mtype"] == Value(mtype) && m["blurb"] == Value(blurb)) return true;
    return false;
}

TEST(DriverE2ePredictor, TheDefaultRoadWritesAProgramThatAgreesWithItsValidation) {
    // The empty list passes no -f at all, so that round tests the compiler's own choice of model.
    for (const std::vector<std::string>& model : {std::vector<std::string>{}, std::vector<std::string>{"-f", "DT"}}) {
        SCOPED_TRACE(model.empty() ? "RF" : "DT");
        Sandbox run;
        run.write("f.csv", f_csv());
        std::vector<std::string> args = {"f.csv", "-target", "T", "-ignorecolumns", "b", "-y", "-json", "r.json"};
        args.insert(args.end(), model.begin(), model.end());
        const auto result = run.run(args);
        ASSERT_EQ(result.status, 0) << result.out << result.err;
        const Value report = run.report();
        const Value& meter = report["session"]["system_meter"];

        const std::string program = run.read("a.py");
        const std::vector<std::string> head = lines_of(program);
        // Guards the fixed indexes 4 to 6 below, which would otherwise read past the end of a
        // short program.
        ASSERT_GT(head.size(), 7U);
        EXPECT_TRUE(head[4].starts_with("# Output of Quvenor "));
        EXPECT_TRUE(head[5].starts_with("# Invocation: quvenor f.csv -target T"));
        EXPECT_TRUE(head[6].starts_with("# Total compiler execution time: "));
        // Searching from this opening of the docstring keeps a "Predictor:" in the comment lines
        // above it from satisfying the check.
        const std::size_t block = program.find("#\n\"\"\"\n");
        ASSERT_NE(block, std::string::npos);
        EXPECT_NE(program.find("Predictor:", block), std::string::npos);
        EXPECT_FALSE(any_stub_left(run.cwd()));

        EXPECT_EQ(core::py::repr(meter["confusion_matrix_labels"]), "['yes', 'no']");
        EXPECT_EQ(meter["system_type"], Value("Binary classifier"));
        if (model.empty()) {
            EXPECT_TRUE(meter.contains("OLD_RF_attribute_ranking"));
            Value keys = Value::list();
            for (const auto& [key, importance] : meter["RF_attribute_ranking"].as_dict()) keys.append(key);
            // Comparing the repr pins the order of the keys and that they are strings, not
            // numbers.
            EXPECT_EQ(core::py::repr(keys), "['0', '3']");
        }

        // Without -validate the program reads tables without the target column.
        run.write("g.csv", f_csv_unlabelled());
        const auto predictions = run.python({"a.py", "g.csv"});
        ASSERT_EQ(predictions.status, 0) << predictions.out << predictions.err;
        const std::vector<std::string> rows = lines_of(predictions.out);
        // The first line is the header with the Prediction column, which leaves 200 lines of
        // predictions.
        ASSERT_EQ(rows.size(), 201U);
        EXPECT_NE(rows[0].find("Prediction"), std::string::npos);
        EXPECT_NE(run.python({"a.py", "g.csv", "-cleanfile"}).status, 0);

        // The program's own validation counts what the system meter counted.
        const auto validation = run.python({"a.py", "f.csv", "-validate", "-json"});
        ASSERT_EQ(validation.status, 0) << validation.err;
        const Value own = core::json::parse(validation.out);
        EXPECT_EQ(own["instance_count"], meter["instance_count"]);
        EXPECT_EQ(own["number_correct"], meter["number_correct"]);
    }
}

TEST(DriverE2ePredictor, WithoutValidationTheProgramHasTheHeaderAndNoMeasurements) {
    Sandbox run;
    run.write("f.csv", f_csv());
    const auto result = run.run({"f.csv", "-target", "T", "-novalidation", "-y", "-json", "r.json"});
    ASSERT_EQ(result.status, 0) << result.out << result.err;
    const std::string program = run.read("a.py");
    EXPECT_NE(program.find("\n# Output of Quvenor "), std::string::npos);
    // The exact run of line ends shows that the imports follow the header directly, with no
    // docstring of measurements between them.
    EXPECT_NE(program.find("# This source code requires Python 3.\n#\n\n\nimport sys"), std::string::npos);
    EXPECT_FALSE(any_stub_left(run.cwd()));
    // The key must be absent altogether, whereas a meter that ran and failed leaves an empty dict.
    EXPECT_FALSE(run.report()["session"].contains("system_meter"));
}

TEST(DriverE2ePredictor, AnOutputFolderThatDoesNotExistEndsWith999) {
    Sandbox run;
    run.write("f.csv", f_csv());
    const auto result = run.run({"f.csv", "-target", "T", "-o", "nodir/a.py", "-y", "-json", "r.json"});
    // A process status keeps only the low eight bits: 999 - 3 * 256 = 231.
    EXPECT_EQ(result.status, 231);
    const Value report = run.report();
    EXPECT_TRUE(has_message(report, "CRITICAL", "Error [Errno 2] No such file or directory: 'nodir/a.py'"));
    EXPECT_FALSE(fs::exists(run.cwd() / "nodir"));
    EXPECT_FALSE(any_stub_left(run.cwd()));
}

TEST(DriverE2ePredictor, ASystemMeterThatPrintsJunkIsRecordedAndThePredictorStillWritten) {
    Sandbox run;
    run.write("f.csv", f_csv());
    // Junk comes with status 0, so only decoding the output can reveal the failure. Other calls
    // reach the real interpreter by its absolute path; a bare python3 would find this script again
    // through PATH and loop.
    run.write("bin/python3",
              "#!/bin/sh\nfor a in \"$@\"; do case \"$a\" in *stub*.py) echo 'this is no json'; exit 0;; esac; done\n"
              "exec /usr/bin/python3 \"$@\"\n");
    ::chmod((run.cwd() / "bin/python3").c_str(), 0755);
    RunOptions options;
    // The sandbox's bin stands first so that a lookup of python3 by name finds the script above.
    options.env["PATH"] = (run.cwd() / "bin").string() + ":/usr/bin:/bin";
    const auto result = run.run({"f.csv", "-target", "T", "-y", "-json", "r.json"}, options);
    // The run goes on to its end, which reports the recorded status to the caller too.
    EXPECT_EQ(result.status, 75) << result.out << result.err;
    const Value report = run.report();
    EXPECT_EQ(report["session"]["exit_code"], Value(75));
    EXPECT_EQ(report["session"]["system_meter"], Value(core::Dict{}));
    EXPECT_TRUE(has_message(report, "ERROR", "systemmeter json decode fail"));
    EXPECT_TRUE(fs::exists(run.cwd() / "a.py"));
}

}  // namespace
}  // namespace quvenor::testing::driver_e2e
