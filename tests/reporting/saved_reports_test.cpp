// The report engine on real saved run reports, in a working copy of tests/fixtures/reporting/test:
// test/data/spectrometer-build.json (a DT run with ranking) and under test/data/target an RF run,
// an NN run, a run ended by an unknown target and a predictor's validation report, all written
// by the built programs. Loading, the rendered reports against Jinja2, the index pages against
// Python, the finder against Python's walk; and two report filters by their tables.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "core/files.hpp"
#include "core/json.hpp"
#include "reporting/filters.hpp"
#include "reporting/reporting.hpp"
#include "support/scoped_env.hpp"
#include "console_oracle.hpp"
#include "html_report_support.hpp"
#include "log_capture.hpp"
#include "saved_reports.hpp"

namespace quvenor::reporting {
namespace {

namespace fs = std::filesystem;
using core::Value;
using templating::Object;
using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;
using testing::LogCapture;
using testing::NameMatch;

constexpr const char* kLogger = "reporting.test_reporting";

// Standard output captured while the object lives. A check that fails ends its test early; the
// capture then ends with the object and what it held is printed after all, the check's own
// message among it.
class CapturedStdout {
public:
    CapturedStdout() { CaptureStdout(); }
    CapturedStdout(const CapturedStdout&) = delete;
    CapturedStdout& operator=(const CapturedStdout&) = delete;
    ~CapturedStdout() {
        if (!taken_) std::cout << GetCapturedStdout() << std::flush;
    }
    std::string take() {
        taken_ = true;
        return GetCapturedStdout();
    }

private:
    bool taken_ = false;
};

class TestReporting : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        Reporting::rebuild_engine({});
        zone_ = std::make_unique<quvenor::testing::TimeZone>("UTC");
        folder_ = std::make_unique<testing::SavedReportsFolder>();
        r.emplace();
        data_path = "test/data/target";
        test_data_files = testing::get_report_json_files(data_path, NameMatch::ending, core::log::get_logger(kLogger));
        std::sort(test_data_files.begin(), test_data_files.end());
    }
    static void TearDownTestSuite() {
        folder_.reset();
        zone_.reset();
    }

    static std::pair<std::string, Value> load(const std::optional<std::string>& source) {
        std::istringstream no_input;
        return Reporting::load_data(source, no_input);
    }

    struct RenderTest {
        std::string index_page, header_line, suffix;
        bool html;
    };
    // Renders every run report of `files` (by default the fixture tree's) beside itself and
    // writes the index page; the predictor's report goes to standard output as the basic report.
    // Then compares the rendered reports with Jinja2, the index page with Python's and standard
    // output with what it must hold.
    static void run_render_test(const RenderTest& t, const std::vector<std::string>& files = test_data_files);
    // The fixture tree's files are the run reports of each kind that the render tests need.
    static void expect_each_kind(const std::vector<std::string>& files);

    static inline std::optional<Reporting> r;  // every handle shares the engine's state
    static inline std::string data_path;
    static inline std::vector<std::string> test_data_files;
    static inline std::unique_ptr<quvenor::testing::TimeZone> zone_;
    static inline std::unique_ptr<testing::SavedReportsFolder> folder_;
};

void TestReporting::run_render_test(const RenderTest& t, const std::vector<std::string>& files) {
    std::vector<std::pair<std::string, Value>> rendered;  // report file, run report
    std::vector<Value> basic;
    CapturedStdout captured;
    {
        std::ofstream page(t.index_page, std::ios::trunc);
        if (t.html) std::cout << "Creating index file test/data/report_html_index.html" << std::endl;
        page << t.header_line << "\n";
        for (const std::string& f : files) {
            auto [data_source, data] = load(f);
            ASSERT_FALSE(data.is_none()) << f;
            ASSERT_NE(data_source, "unknown") << f;
            ASSERT_NE(data_source, "error") << f;
            if (data_source == "tovrel") {
                const fs::path p = f;
                const std::string output_file = fs::path(p).replace_extension(t.suffix).string();
                if (t.html) {
                    r->print_html_report(&data, output_file);
                } else {
                    r->print_standard_report(&data, output_file);
                }
                page << "<dt><a href='../../" << output_file << "' target='_new'>" << output_file
                     << "</a></dt><dd><a href='../../" << p.string() << "' target='_new'>" << p.string()
                     << "</a></dd>\n";
                rendered.emplace_back(output_file, data);
            } else {
                r->print_basic(&data);
                basic.push_back(data);
            }
        }
        page << "</dl></body></html>\n";
    }
    const std::string printed = captured.take();

    EXPECT_EQ(core::files::read_file(t.index_page), testing::python_index_page(t.header_line, t.suffix));
    std::vector<std::tuple<std::string, std::string, Value>> renders;
    std::vector<testing::OracleCase> html_cases;
    for (const auto& [file, data] : rendered) {
        renders.emplace_back(file, "standard_report.txt.jinja", data);
        html_cases.push_back({"html_report.html.jinja", "", Value::dict({{"data", data}, {"verbosity_level", 1}})});
    }
    for (std::size_t i = 0; i < basic.size(); ++i)
        renders.emplace_back("basic " + std::to_string(i), "basic_report.txt.jinja", basic[i]);
    const Value console = testing::console_jinja2(renders);
    const std::vector<std::string> html = t.html ? testing::jinja2_render(html_cases) : std::vector<std::string>{};
    for (std::size_t i = 0; i < rendered.size(); ++i) {
        const std::string& file = rendered[i].first;
        EXPECT_EQ(core::files::read_file(file), (t.html ? html.at(i) : console[file.c_str()].as_str()) + "\n") << file;
    }
    std::string expected_output = t.html ? "Creating index file test/data/report_html_index.html\n" : "";
    for (std::size_t i = 0; i < basic.size(); ++i)
        expected_output += console[("basic " + std::to_string(i)).c_str()].as_str() + "\n";
    EXPECT_EQ(printed, expected_output);
}

TEST_F(TestReporting, test_load_data_stdin) {
    std::ifstream in("test/data/spectrometer-build.json");
    ASSERT_TRUE(in);
    auto [data_source, data] = Reporting::load_data(std::nullopt, in);
    core::log::get_logger(kLogger).debug("std test data " + core::json::dumps(data));
    EXPECT_FALSE(data.is_none());
}

TEST_F(TestReporting, test_load_data_file_not_exist) {
    LogCapture log;
    auto [data_source, data] = load("test/data/file_not_found.json");
    EXPECT_EQ(data_source, "error");
    EXPECT_TRUE(data.is_none());
    const std::string warning = log.take();
    EXPECT_EQ(warning.rfind("WARNING:handled load data file error ", 0), 0u) << warning;
    EXPECT_NE(warning.find("'test/data/file_not_found.json'"), std::string::npos) << warning;
}

TEST_F(TestReporting, test_load_data_file) {
    auto [data_source, data] = load("test/data/spectrometer-build.json");
    core::log::get_logger(kLogger).debug("data loaded");
    EXPECT_FALSE(data.is_none());
}

// Declared before the text test: the render suite runs the HTML test first, as declared here.
TEST_F(TestReporting, test_run_html_template) {
    run_render_test({"test/data/report_html_index.html",
                     "<!DOCTYPE html><html><body><h1>functional test HTML reports generated</h1><a "
                     "href='report_txt_index.html' >TXT Reports</a> <dl>",
                     ".html", true});
}

TEST_F(TestReporting, test_run_txt_template) {
    run_render_test({"test/data/report_txt_index.html",
                     "<!DOCTYPE html><html><body><h1>functional test TXT reports generated</h1><a "
                     "href='report_html_index.html' >HTML Reports</a> <dl>",
                     ".txt", false});
}

// The fixture tree holds what the render tests need: run reports of three kinds of run and a
// predictor's report, which the ending filter takes by its name validation_report.json.
void TestReporting::expect_each_kind(const std::vector<std::string>& files) {
    ASSERT_EQ(files, (std::vector<std::string>{"test/data/target/nn_wine/report.json",
                                               "test/data/target/rf_iris/report.json",
                                               "test/data/target/rf_iris/validation_report.json",
                                               "test/data/target/unknown_target/report.json"}));
    std::vector<std::string> kinds;
    for (const std::string& f : files) kinds.push_back(load(f).first);
    EXPECT_EQ(kinds, (std::vector<std::string>{"tovrel", "tovrel", "predictor", "tovrel"}));
    const Value nn = load(files[0]).second;
    EXPECT_EQ(nn["session"]["system_meter"]["classifier_type"], Value("NN"));
    EXPECT_EQ(load(files[1]).second["session"]["system_meter"]["classifier_type"], Value("RF"));
    EXPECT_EQ(load(files[3]).second["session"]["exit_code"], Value(50));
    EXPECT_EQ(load("test/data/spectrometer-build.json").first, "tovrel");
}

TEST_F(TestReporting, TheFixtureTreeHoldsEachKindOfReport) { expect_each_kind(test_data_files); }

// The checks on a bad fixture tree fail with their message and leave the process fit for the
// tests after them: a tree with a report fewer stops the kinds check at the list, and a run
// report of no known kind stops a render test, naming the file, with standard output captured
// no longer.
TEST_F(TestReporting, BadFixturesFailTheChecksWithTheirMessage) {
    EXPECT_FATAL_FAILURE(expect_each_kind({"test/data/target/nn_wine/report.json"}), "files");
    fs::create_directories("test/data/bad");
    std::ofstream("test/data/bad/report.json") << "{}";
    static const std::vector<std::string> bad_files{"test/data/bad/report.json"};
    EXPECT_FATAL_FAILURE(run_render_test({"test/data/bad_index.html", "<dl>", ".txt", false}, bad_files),
                         "test/data/bad/report.json");
    CaptureStdout();  // a capture left open would abort here
    std::cout << "printed" << std::flush;
    EXPECT_EQ(GetCapturedStdout(), "printed");
    fs::remove_all("test/data/bad");
    fs::remove("test/data/bad_index.html");
}

// The finder on a tree of its own, against Python's walk of it: names that end with the filter
// (case counts), sub-folders' paths where they were met, links followed, a dangling link warned of.
TEST_F(TestReporting, TheFinderWalksDepthFirstByNameEnding) {
    for (const char* file : {"t/a/report.json", "t/a/b/report.json", "t/a/b/old_report.json", "t/Z/report.json",
                             "t/report.json", "t/x/report.json.bak", "t/x/Report.json", "t/x/y/z/report.json",
                             "elsewhere/report.json"}) {
        fs::create_directories(fs::path(file).parent_path());
        std::ofstream(file) << "{}";
    }
    fs::create_symlink("../elsewhere", "t/linked");
    fs::create_symlink("no-such-file", "t/gone");
    for (const NameMatch match : {NameMatch::ending, NameMatch::exact}) {
        LogCapture log(kLogger);
        const auto found = testing::get_report_json_files("t", match, core::log::get_logger(kLogger));
        const Value python = testing::python_report_walk("t", match);
        std::vector<std::string> expected;
        for (const Value& p : python["paths"].as_list()) expected.push_back(p.as_str());
        EXPECT_EQ(found, expected);
        EXPECT_EQ(log.take(), "WARNING:Neither a file, nor a dir: t/gone\n");
        std::vector<std::string> sorted = found;
        std::sort(sorted.begin(), sorted.end());
        const std::vector<std::string> all = {"t/Z/report.json", "t/a/b/old_report.json", "t/a/b/report.json",
                                              "t/a/report.json", "t/linked/report.json", "t/report.json",
                                              "t/x/y/z/report.json"};
        if (match == NameMatch::ending) {
            EXPECT_EQ(sorted, all);
        } else {
            std::vector<std::string> exact = all;
            std::erase(exact, "t/a/b/old_report.json");
            EXPECT_EQ(sorted, exact);
        }
    }
    fs::remove_all("t");
    fs::remove_all("elsewhere");
}

class TestFilters : public ::testing::Test {
protected:
    static void SetUpTestSuite() { undefined = Object::undefined_name("undefined"); }
    // Whole seconds since the epoch, `sec` before `now`; fixed integer times in place of the local
    // wall clock, whose arithmetic is off by the offset change across a daylight-saving switch.
    static std::int64_t subtract_seconds(std::int64_t now, std::int64_t sec) { return now - sec; }

    static inline Object undefined;
};

TEST_F(TestFilters, test_decode_classifier) {
    LogCapture log;
    EXPECT_EQ(decodeClassifier(Object::text("NN")), "Neural Network");
    EXPECT_EQ(decodeClassifier(Object::text("DT")), "Decision Tree");
    EXPECT_EQ(decodeClassifier(Object::text("RF")), "Random Forest");
    EXPECT_EQ(decodeClassifier(Object::text("")), "");
    EXPECT_EQ(decodeClassifier(Object::none()), "");
    EXPECT_EQ(log.take(), "WARNING:Unknown classifier type ''\nWARNING:Unknown classifier type 'None'\n");
    EXPECT_EQ(decodeClassifier(undefined), "");
    EXPECT_EQ(log.take(), "");
}

TEST_F(TestFilters, test_format_duration_exact) {
    const std::int64_t now_sec = 1700000000;
    const std::pair<std::int64_t, const char*> rows[] = {
        {10, "10s"}, {60, "1m"},   {61, "1m 1s"},         {360, "6m"},
        {369, "6m 9s"}, {3600, "1h"}, {86400, "1d"}, {93991, "1d 2h 6m 31s"}, {2685991, "1m 1d 2h 6m 31s"}};
    for (const auto& [seconds, expected] : rows)
        EXPECT_EQ(formatDurationExact(Object::integer(now_sec), Object::integer(subtract_seconds(now_sec, seconds))),
                  expected)
            << seconds;
}

}  // namespace
}  // namespace quvenor::reporting
