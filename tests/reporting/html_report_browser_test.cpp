// The full fixture's report in a real browser: headless Chromium, offline, in a fresh profile and
// a temporary home, must build the document the report means (ten pages, cells where they
// belong, the escaped values as text, UTF-8 read as such), log nothing on its console and print
// at least ten sheets. Skipped only where Chromium is not installed.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "html_report_support.hpp"
#include "support/temp_dir.hpp"

namespace quvenor::reporting {
namespace {

namespace fs = std::filesystem;
using namespace testing;

const char* const kChromium = "/usr/bin/chromium";

class HtmlReportBrowser : public ::testing::Test {
protected:
    void SetUp() override {
        if (!fs::exists(kChromium)) GTEST_SKIP() << kChromium << " is not installed";
        const auto printed = generate_report((html_fixtures() / "full.json").string());
        ASSERT_EQ(printed.exit_status, 0) << printed.err;
        report_ = dir_.write("report.html", printed.out);
    }

    // Chromium on the report with `action`, one run in a fresh profile and home, no network.
    core::process::Result chromium(const std::string& action, const std::string& name) const {
        const fs::path home = dir_.path() / (name + "-home"), profile = dir_.path() / (name + "-profile");
        fs::create_directory(home);
        fs::create_directory(profile);
        core::process::Options options;
        options.env = std::map<std::string, std::string>{{"PATH", "/usr/bin:/bin"}, {"HOME", home.string()}};
        options.timeout = std::chrono::seconds(120);
        options.own_process_group = true;
        return core::process::run({kChromium, "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic",
                                   "--no-first-run", "--disable-background-networking", "--disable-component-update",
                                   "--disable-sync", "--host-resolver-rules=MAP * ~NOTFOUND",
                                   "--user-data-dir=" + profile.string(), "--enable-logging=stderr", action,
                                   "file://" + report_},
                                  options);
    }

    quvenor::testing::TempDir dir_;
    std::string report_;
};

TEST_F(HtmlReportBrowser, TheDocumentHasTenPagesAndEveryExplainerOnceAndNoConsoleMessage) {
    const auto run = chromium("--dump-dom", "dom");
    ASSERT_FALSE(run.timed_out);
    ASSERT_EQ(run.exit_status, 0) << run.err;
    const std::string& dom = run.out;
    EXPECT_EQ(count(dom, "<div class=\"page\">"), 10u);
    EXPECT_NE(dom.find("<td class=\"time-estimate-table\" colspan=\"5\">Estimated time to build: </td>"), std::string::npos);
    for (const char* explainer : {"What is Training vs. Validation Split? ", "What is True Positive (TP)?",
                                  "What is % Training Data Memorized?", "What is Attribute Ranking?",
                                  "What is Capacity Progression?", "What is Overfitting?", "What is Expected Generalization?"})
        EXPECT_EQ(count(dom, explainer), 1u) << explainer;
    EXPECT_EQ(dom.find("<img"), std::string::npos);
    EXPECT_EQ(dom.find("<script"), std::string::npos);
    EXPECT_NE(dom.find("&lt;img src=x onerror=alert(1)&gt;"), std::string::npos);
    EXPECT_NE(dom.find("Größe"), std::string::npos);
    EXPECT_NE(dom.find("machine learner's intellectual capacity"), std::string::npos);
    EXPECT_EQ(run.err.find(":CONSOLE"), std::string::npos) << run.err;
}

TEST_F(HtmlReportBrowser, ItPrintsAtLeastTenSheets) {
    const std::string pdf = dir_.file("report.pdf");
    const auto run = chromium("--print-to-pdf=" + pdf, "pdf");
    ASSERT_FALSE(run.timed_out);
    ASSERT_EQ(run.exit_status, 0) << run.err;
    const auto info = core::process::run({"/usr/bin/pdfinfo", pdf}, {});
    ASSERT_EQ(info.exit_status, 0) << info.err;
    std::smatch pages;
    ASSERT_TRUE(std::regex_search(info.out, pages, std::regex("Pages:\\s+(\\d+)"))) << info.out;
    EXPECT_GE(std::stoi(pages[1]), 10) << info.out;
}

}  // namespace
}  // namespace quvenor::reporting
