// The console report templates against the golden texts of tests/fixtures/reports: each golden
// <fixture>.<template id>.v<level>.txt is what `generate_report -i <fixture>.json -t <id>` prints
// at that verbosity with TZ=UTC. The report generator must print it byte for byte, and Jinja2
// must render the same template files to it with report filters written in Python.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "core/files.hpp"
#include "core/json.hpp"
#include "core/process.hpp"
#include "core/pytext.hpp"
#include "support/paths.hpp"
#include "support/python_oracle.hpp"

namespace quvenor::reporting {
namespace {

namespace fs = std::filesystem;
using core::files::read_file;

const fs::path kReports = fs::path(quvenor::testing::fixtures_dir()) / "reports";
// The built program itself is run, so argument parsing, reading and printing are covered along
// with the templates.
const std::string kGenerator = quvenor::testing::build_dir() + "/generate_report";

struct Golden {
    std::string file;  // the golden's name in kReports
    std::string fixture;
    std::string template_id;
    int level = 1;
};

// The goldens are found by listing the folder, so a new file with a well-formed name is tested
// without a change here. Neither the fixture name nor the template id may contain a dot, because
// the dots separate the parts.
std::vector<Golden> goldens() {
    std::vector<Golden> out;
    for (const auto& entry : fs::directory_iterator(kReports)) {
        const std::string name = entry.path().filename().string();
        if (entry.path().extension() != ".txt") continue;
        // <fixture>.<template id>.v<level>.txt
        const auto first = name.find('.'), second = name.find('.', first + 1);
        // For bias_meter_two_classes.bias_meter.v1.txt the dots are at 22 and 33: the fixture is
        // the first 22 characters, the id the 10 from 23 on, and the level is read from 35, past
        // ".v". stoi stops at the next dot and gives 1; it throws when no digit stands there.
        out.push_back({name, name.substr(0, first), name.substr(first + 1, second - first - 1),
                       std::stoi(name.substr(second + 2))});
    }
    // A directory is listed in no fixed order; sorting makes failures appear in the same order on
    // each run.
    std::sort(out.begin(), out.end(), [](const Golden& a, const Golden& b) { return a.file < b.file; });
    return out;
}

core::process::Result generate_report(const std::vector<std::string>& args, std::optional<std::string> input) {
    std::vector<std::string> argv{kGenerator};
    argv.insert(argv.end(), args.begin(), args.end());
    core::process::Options options;
    // TZ=UTC keeps the times in the reports equal to the goldens whatever zone the machine is in.
    options.env = std::map<std::string, std::string>{{"PATH", "/usr/bin:/bin"}, {"TZ", "UTC"}};
    options.stdin_text = std::move(input);
    options.timeout = std::chrono::seconds(30);
    return core::process::run(argv, options);
}

TEST(ConsoleTemplatesGoldens, TheReportGeneratorPrintsEachGolden) {
    // Stops at once with a hint when the program is not built, instead of failing once for each
    // golden.
    ASSERT_TRUE(fs::exists(kGenerator)) << "build the generate_report target first";
    const auto all = goldens();
    // Without a lower bound an empty or wrongly located folder would let the loop pass without
    // comparing anything.
    ASSERT_GE(all.size(), 30u);
    for (const Golden& g : all) {
        std::vector<std::string> args{"-i", (kReports / (g.fixture + ".json")).string(), "-t", g.template_id};
        // Level 1 is the default and takes no flag; each further level adds one -v, so a v3 golden
        // is run with two.
        for (int level = 1; level < g.level; ++level) args.push_back("-v");
        const auto result = generate_report(args, std::nullopt);
        EXPECT_EQ(result.exit_status, 0) << g.file << ": " << result.err;
        EXPECT_EQ(result.out, read_file(kReports / g.file)) << g.file;
    }
}

TEST(ConsoleTemplatesGoldens, APipedPredictorOutputRendersInItsWrappedForm) {
    ASSERT_TRUE(fs::exists(kGenerator)) << "build the generate_report target first";
    // No -i is given, so the report comes through standard input. The golden is also picked up by
    // goldens(), which means the same report must print alike from a file and from a pipe.
    const auto result = generate_report({"-t", "system_meter"}, read_file(kReports / "predictor_output.json"));
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(result.out, read_file(kReports / "predictor_output.system_meter.v1.txt"));
}

TEST(ConsoleTemplatesGoldens, Jinja2RendersTheSameTemplatesToEachGolden) {
    const fs::path script =
        fs::path(quvenor::testing::source_dir()) / "tests/reporting/console_oracle.py";
    // The oracle gets the template folder and the reports folder as its arguments, and run_name
    // '__main__' makes it run as a script. It answers with one JSON object, golden file name to
    // rendered text.
    const core::Value rendered = core::json::parse(quvenor::testing::python(
        "import runpy, sys\nsys.argv = ['console_oracle.py', " +
        core::py::repr_str(quvenor::testing::source_dir() + "/src/reporting/templates") + ", " +
        core::py::repr_str(kReports.string()) + "]\nrunpy.run_path(" +
        core::py::repr_str(script.string()) + ", run_name='__main__')\n"));
    const auto all = goldens();
    // With equal counts and a lookup of each name below, a golden that the oracle skipped or added
    // is noticed.
    ASSERT_EQ(rendered.as_dict().size(), all.size());
    for (const Golden& g : all) EXPECT_EQ(rendered[g.file].as_str(), read_file(kReports / g.file)) << g.file;
}

}  // namespace
}  // namespace quvenor::reporting
