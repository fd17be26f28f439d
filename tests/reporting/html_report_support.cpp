/*
 * Builds the inputs and outputs that the HTML report tests compare. A stored JSON fixture, as it
 * stands or reshaped to a chosen number of classes, is rendered in process by the engine, while a
 * file path goes to the generate_report program in a child process. Rendered text can then be cut
 * down to one part or searched for repeated pieces. A separate path sends templates and contexts
 * to Python, so that Jinja2's output can serve as the reference.
 */
#include "html_report_support.hpp"

#include <gtest/gtest.h>

#include "core/files.hpp"
#include "core/json.hpp"
#include "core/pytext.hpp"
#include "outcome.hpp"
#include "reporting/builtin_template.hpp"
#include "reporting/parameters.hpp"
#include "reporting/reporting.hpp"
#include "support/paths.hpp"
#include "support/python_oracle.hpp"

namespace quvenor::reporting::testing {

namespace fs = std::filesystem;
using core::files::read_file;

const fs::path& html_fixtures() {
    static const fs::path dir = fs::path(quvenor::testing::fixtures_dir()) / "html_report";
    return dir;
}

core::Value fixture(const std::string& name) { return core::json::parse(read_file(html_fixtures() / (name + ".json"))); }

// Overwrites only the class-dependent entries of the full fixture; the instance counts stay and
// set the size of each matrix.
core::Value with_classes(std::size_t n) {
    core::Value report = fixture("full");
    core::Value& sm = report["session"]["system_meter"];
    core::Value& dm = report["session"]["datameter"];
    core::List labels, balance;
    core::Dict stats;
    for (std::size_t i = 0; i < n; ++i) {
        // Pads to two digits: 7 gives k07, 12 gives k12.
        labels.emplace_back((i < 10 ? "k0" : "k") + std::to_string(i));
        balance.emplace_back(1.0 / static_cast<double>(n));
        // Keyed by the class index as text ("0", "1"), not by the label.
        stats.set(core::Value(std::to_string(i)),
                  core::Value::dict({{"TP", 30}, {"FP", 2}, {"FN", 1}, {"TN", 900}}));
    }
    const auto matrix = [n](std::int64_t rows) {
        core::List m;
        for (std::size_t i = 0; i < n; ++i) {
            core::List row(n, core::Value(0));
            // Each row sums to rows / n when n is at least 2. With rows = 100 and n = 5, class 4
            // gets 20 - 1 = 19 on the diagonal and 1 in column 0, where the next class wraps
            // round. The integer division drops any remainder.
            row[i] = core::Value(rows / static_cast<std::int64_t>(n) - static_cast<std::int64_t>(i % 3));
            row[(i + 1) % n] = core::Value(static_cast<std::int64_t>(i % 3));
            m.emplace_back(std::move(row));
        }
        return core::Value(std::move(m));
    };
    sm["confusion_matrix"] = matrix(sm["instance_count"].as_int());
    sm["train_confusion_matrix"] = matrix(sm["train_instance_count"].as_int());
    sm["validation_confusion_matrix"] = matrix(sm["val_instance_count"].as_int());
    sm["confusion_matrix_labels"] = core::Value(labels);
    sm["multiclass_stats"] = core::Value(std::move(stats));
    sm["classes"] = core::Value(static_cast<std::int64_t>(n));
    dm["classes"] = core::Value(static_cast<std::int64_t>(n));
    dm["class_balance"] = core::Value(std::move(balance));
    return report;
}

// Matches don't overlap: "aa" stands twice in "aaaa". The piece must not be empty, or the search
// would never advance.
std::size_t count(const std::string& text, const std::string& piece) {
    std::size_t n = 0;
    for (auto at = text.find(piece); at != std::string::npos; at = text.find(piece, at + piece.size())) ++n;
    return n;
}

// The verbosity level is shared by all Reporting objects, so it is put back afterwards. That
// relies on outcome() turning a failure into text instead of letting it escape.
std::string render_report(const core::Value& document) {
    const int level = Reporting::verbosity_level();
    Reporting::set_verbosity_level(0);
    std::string text = outcome([&] { return *Reporting().print_template("html_report", &document); });
    Reporting::set_verbosity_level(level);
    return text;
}

core::process::Result generate_report(const std::string& input_file) {
    core::process::Options options;
    options.env = std::map<std::string, std::string>{{"PATH", "/usr/bin:/bin"}, {"TZ", "UTC"}};
    options.timeout = std::chrono::seconds(30);
    return core::process::run(
        {quvenor::testing::build_dir() + "/generate_report", "-i", input_file, "-t", "html_report"},
        options);
}

// Any name other than "report" and "page3" selects the parameter table.
std::string report_part(const std::string& report, const std::string& part) {
    if (part == "report") return report;
    const std::string open = part == "page3" ? "<!--*** PAGE 3" : "<h2>ZMK Parameters</h2>";
    const std::string close = part == "page3" ? "<!--*** PAGE " : "</table>";
    const auto from = report.find(open);
    if (from == std::string::npos) return "(no " + part + ")";
    // Starts past the opening marker, because page 3's own marker begins with the closing text and
    // would match itself.
    const auto to = report.find(close, from + open.size());
    // The table keeps its closing tag, page 3 stops before the next marker, and a missing end
    // takes the rest.
    return report.substr(from, to == std::string::npos ? std::string::npos : to + (part == "page3" ? 0 : close.size()) - from);
}

std::vector<std::string> jinja2_render(const std::vector<OracleCase>& cases) {
    core::Value settings = core::Value::list();
    for (const auto& [placeholder, value] : template_settings())
        settings.append(core::Value::list({core::Value(placeholder), core::Value(value)}));
    core::Value pages = core::Value::list();
    for (const std::string& name : static_pages()) pages.append(core::Value(name));
    core::Value list = core::Value::list();
    for (const OracleCase& c : cases) {
        core::Value entry = core::Value::dict({{"context", c.context}});
        if (c.template_name.empty()) entry["source"] = c.source;
        else entry["template"] = c.template_name;
        list.append(entry);
    }
    const core::Value job = core::Value::dict({{"settings", settings},
                                               {"static_pages", pages},
                                               {"parameters", core::Value(parameters())},
                                               {"cases", list}});
    // repr_str quotes the paths as Python literals, and run_name makes the script run as if
    // started from the command line.
    const std::string script =
        "import runpy, sys\nsys.argv = ['html_oracle.py', " +
        core::py::repr_str(quvenor::testing::source_dir() + "/src/reporting/templates") +
        "]\nrunpy.run_path(" +
        core::py::repr_str(quvenor::testing::source_dir() + "/tests/reporting/html_oracle.py") +
        ", run_name='__main__')\n";
    const core::Value rendered = core::json::parse(quvenor::testing::python(script, core::json::dumps(job)));
    std::vector<std::string> out;
    for (const core::Value& text : rendered.as_list()) out.push_back(text.as_str());
    // A mismatch is recorded but doesn't stop the test, so callers may still receive fewer texts
    // than cases.
    EXPECT_EQ(out.size(), cases.size());
    return out;
}

}  // namespace quvenor::reporting::testing
