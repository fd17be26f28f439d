// The full fixture's report in a real browser: headless Chromium, offline, in a fresh profile and
// a temporary home, must build the document the report means (ten pages, cells where they
// belong, the escaped values as text, UTF-8 read as such), log nothing on its console and print
// at least ten sheets, each word inside the sheet's margins, also with names and paths too long
// for a line. Skipped only where Chromium is not installed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "core/json.hpp"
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
        report_ = report_of((html_fixtures() / "full.json").string(), "report.html");
    }

    // The report that generate_report makes of the run report `input`, as the file `name`.
    std::string report_of(const std::string& input, const std::string& name) const {
        const auto printed = generate_report(input);
        EXPECT_EQ(printed.exit_status, 0) << printed.err;
        return dir_.write(name, printed.out);
    }

    // Chromium on the report with `action`, one run in a fresh profile and home, no network.
    core::process::Result chromium(const std::string& action, const std::string& name) const {
        return chromium({action}, name, report_);
    }
    core::process::Result chromium(const std::vector<std::string>& actions, const std::string& name,
                                   const std::string& report) const {
        const fs::path home = dir_.path() / (name + "-home"), profile = dir_.path() / (name + "-profile");
        fs::create_directory(home);
        fs::create_directory(profile);
        core::process::Options options;
        options.env = std::map<std::string, std::string>{{"PATH", "/usr/bin:/bin"}, {"HOME", home.string()}};
        options.timeout = std::chrono::seconds(120);
        options.own_process_group = true;
        std::vector<std::string> argv = {kChromium, "--headless", "--disable-gpu", "--disable-quic",
                                         "--no-first-run", "--disable-background-networking", "--disable-component-update",
                                         "--disable-sync", "--host-resolver-rules=MAP * ~NOTFOUND",
                                         "--user-data-dir=" + profile.string(), "--enable-logging=stderr"};
        if (::geteuid() == 0) argv.push_back("--no-sandbox");  // Chromium's sandbox refuses to start as root
        argv.insert(argv.end(), actions.begin(), actions.end());
        argv.push_back("file://" + report);
        return core::process::run(argv, options);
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

// One word of a printed sheet as pdftotext places it, in points from the sheet's top left corner.
struct PrintedWord {
    double left, top, right, bottom;
    std::string text;
};
struct PrintedSheet {
    double width, height;
    std::vector<PrintedWord> words;  // in the order the sheet draws them
};

std::vector<PrintedSheet> printed_sheets(const std::string& pdf) {
    const auto run = core::process::run({"/usr/bin/pdftotext", "-raw", "-bbox", pdf, "-"}, {});
    EXPECT_EQ(run.exit_status, 0) << run.err;
    static const std::regex page(R"re(<page width="([\d.]+)" height="([\d.]+)">)re");
    static const std::regex word(R"re(<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)</word>)re");
    std::vector<PrintedSheet> sheets;
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (std::regex_search(line, m, page)) sheets.push_back({std::stod(m[1]), std::stod(m[2]), {}});
        else if (std::regex_search(line, m, word) && !sheets.empty())
            sheets.back().words.push_back({std::stod(m[1]), std::stod(m[2]), std::stod(m[3]), std::stod(m[4]), m[5]});
    }
    return sheets;
}

// The words of `sheet` that reach into its 20 mm margins (1 pt of slack), quoted.
std::string words_outside_margins(const PrintedSheet& sheet) {
    const double margin = 20 / 25.4 * 72, slack = 1;
    std::string outside;
    for (const PrintedWord& w : sheet.words) {
        if (w.left < margin - slack || w.top < margin - slack || w.right > sheet.width - margin + slack ||
            w.bottom > sheet.height - margin + slack)
            outside += " '" + w.text.substr(0, 40) + "'";
    }
    return outside;
}

// The printed height of the first word `text` of the sheets, 0 when none prints.
double printed_height(const std::vector<PrintedSheet>& sheets, const std::string& text) {
    for (const PrintedSheet& sheet : sheets)
        for (const PrintedWord& w : sheet.words)
            if (w.text == text) return w.bottom - w.top;
    return 0;
}

// The sheets of the Detailed performance page, each confusion matrix's heads ("Predicted") that one
// sheet prints without a row of counts below them before the next heads or the sheet's end, and
// the sheets that print counts with no heads above them, as one text ("" when every sheet shows
// each block's heads above its own rows).
std::string matrix_sheets_without_heads_or_rows(const std::vector<PrintedSheet>& sheets) {
    std::string faults;
    bool in_matrices = false;
    for (std::size_t s = 0; s < sheets.size(); ++s) {
        const auto& words = sheets[s].words;
        const auto has = [&words](const char* text) {
            return std::any_of(words.begin(), words.end(), [text](const PrintedWord& w) { return w.text == text; });
        };
        if (has("Accuracy") && has("Class") && has("TP")) break;
        if (has("Detailed")) in_matrices = true;
        if (!in_matrices) continue;
        // From the sheet's top down: a head, and whether a count's percentage stands below it.
        std::vector<std::pair<double, bool>> marks;
        for (const PrintedWord& w : words) {
            if (w.text == "Predicted") marks.push_back({w.top, true});
            else if (w.text.size() > 1 && w.text.back() == '%' && std::isdigit(static_cast<unsigned char>(w.text[0])))
                marks.push_back({w.top, false});
        }
        std::sort(marks.begin(), marks.end());
        const std::string sheet = " sheet " + std::to_string(s + 1);
        if (!marks.empty() && !marks.front().second) faults += sheet + ": counts without heads;";
        for (std::size_t m = 0; m < marks.size(); ++m)
            if (marks[m].second && (m + 1 == marks.size() || marks[m + 1].second)) faults += sheet + ": heads without counts;";
    }
    return faults;
}

std::string joined(const std::vector<PrintedSheet>& sheets) {
    std::string text;
    for (const PrintedSheet& sheet : sheets)
        for (const PrintedWord& w : sheet.words) text += w.text;
    return text;
}

// A name without blanks of `length` characters whose every piece is told apart from the others.
std::string unbreakable(const std::string& stem, std::size_t length) {
    std::string text;
    for (int i = 0; text.size() < length; ++i) text += stem + std::to_string(i) + "_";
    return text.substr(0, length);
}

// A word that does not fit a line (a column name of 300 characters, an input path of 124) breaks
// where it must: no page grows wider than the sheet, so every word of every sheet stays inside its
// 20 mm margins, every sheet keeps its footer, the measurement tables keep their right-hand
// columns and the long names print whole. The full fixture itself prints inside its margins too.
TEST_F(HtmlReportBrowser, EveryPrintedWordStaysInsideTheMarginsAlsoWithNamesTooLongForALine) {
    const std::string column = unbreakable("column", 300);
    const std::string path = "/" + unbreakable("folder", 119) + ".csv";
    ASSERT_EQ(path.size(), 124u);
    core::Value long_names = fixture("full");
    long_names["session"]["header"][1] = column;  // an important column, also in the ranking's progression
    long_names["session"]["input_files"][0] = path;
    const std::string long_report =
        report_of(dir_.write("long_names.json", core::json::dumps(long_names)), "long_names.html");

    struct Case {
        std::string name, report;
        std::vector<std::pair<std::string, std::size_t>> whole;  // a text and how often it prints at least
    };
    for (const Case& c : {Case{"full", report_, {}}, Case{"long_names", long_report, {{column, 3}, {path, 2}}}}) {
        const std::string pdf = dir_.file(c.name + ".pdf");
        const auto run = chromium({"--print-to-pdf=" + pdf, "--no-pdf-header-footer"}, c.name, c.report);
        ASSERT_FALSE(run.timed_out) << c.name;
        ASSERT_EQ(run.exit_status, 0) << c.name << ": " << run.err;
        const auto sheets = printed_sheets(pdf);
        ASSERT_GE(sheets.size(), 10u) << c.name;
        for (std::size_t s = 0; s < sheets.size(); ++s) {
            const PrintedSheet& sheet = sheets[s];
            std::string text;
            for (const PrintedWord& w : sheet.words) text += w.text + " ";
            EXPECT_EQ(words_outside_margins(sheet), "")
                << c.name << ", sheet " << s + 1 << " of " << sheet.width << " x " << sheet.height;
            for (const char* footer : {"Command Line Invocations:", "All rights reserved. 08/11/2021 16:28"})
                EXPECT_NE(text.find(footer), std::string::npos) << c.name << ", sheet " << s + 1 << ": " << footer;
        }
        const std::string all = joined(sheets);
        for (const char* heading : {"NPVF1TS", "ValidationTrainingAccuracyRiskofModelOverfit", "Delta"})
            EXPECT_NE(all.find(heading), std::string::npos) << c.name << ": " << heading;
        for (const auto& [piece, times] : c.whole) EXPECT_GE(count(all, piece), times) << c.name << ": " << piece;
    }
}

// What the screen shows of a page: its width, its scroll width and the elements that reach past
// its right edge, as a script put into a copy of the report records them in the document.
const char* const kWidthProbe = R"(<script>
var width = document.documentElement.clientWidth, wide = [];
document.querySelectorAll('*').forEach(function (e) {
  var box = e.getBoundingClientRect();
  if (box.width > 0 && box.right > width + 1) wide.push(e.tagName + '.' + e.className);
});
document.body.setAttribute('data-widths', width + ' ' + document.documentElement.scrollWidth + ' [' + wide.slice(0, 5).join(' ') + ']');
</script></body>)";

// A run of many classes prints its matrices in blocks of predicted classes as wide as the page: on
// a screen of 1280 pixels no element reaches past the page's edge and nothing scrolls sideways;
// printed, every word stays inside the margins at the scale of a two-class report (Chromium
// shrinks a page too wide for its sheet), and every class and count of the matrices prints. A
// block of 27 or 50 classes is taller than a sheet: every sheet it runs over shows its heads
// above its rows, and no heads print alone at a sheet's foot.
TEST_F(HtmlReportBrowser, AReportOfManyClassesFitsItsPagesOnScreenAndPrinted) {
    const std::string two_pdf = dir_.file("two.pdf");
    const auto two = chromium({"--print-to-pdf=" + two_pdf, "--no-pdf-header-footer"}, "two", report_);
    ASSERT_EQ(two.exit_status, 0) << two.err;
    const auto two_sheets = printed_sheets(two_pdf);
    const double scale = printed_height(two_sheets, "Summary");
    ASSERT_GT(scale, 0);
    EXPECT_EQ(matrix_sheets_without_heads_or_rows(two_sheets), "");
    for (const std::size_t n : {std::size_t{27}, std::size_t{50}}) {
        const std::string name = "classes" + std::to_string(n);
        SCOPED_TRACE(name);
        const std::string report = report_of(dir_.write(name + ".json", core::json::dumps(with_classes(n))), name + ".html");

        std::string probed = dir_.read(name + ".html");
        const std::size_t end = probed.rfind("</body>");
        ASSERT_NE(end, std::string::npos);
        probed.replace(end, 7, kWidthProbe);
        const auto screen = chromium({"--dump-dom", "--window-size=1280,1000"}, name + "-screen",
                                     dir_.write(name + "-probed.html", probed));
        ASSERT_EQ(screen.exit_status, 0) << screen.err;
        std::smatch widths;
        ASSERT_TRUE(std::regex_search(screen.out, widths, std::regex(R"(data-widths="(\d+) (\d+) \[([^\]]*)\])")))
            << screen.out.substr(0, 400);
        EXPECT_EQ(widths[2], widths[1]) << "scroll width";
        EXPECT_EQ(widths[3], "") << "elements wider than the page";

        const std::string pdf = dir_.file(name + ".pdf");
        const auto printed = chromium({"--print-to-pdf=" + pdf, "--no-pdf-header-footer"}, name, report);
        ASSERT_EQ(printed.exit_status, 0) << printed.err;
        const auto sheets = printed_sheets(pdf);
        for (std::size_t s = 0; s < sheets.size(); ++s)
            EXPECT_EQ(words_outside_margins(sheets[s]), "") << "sheet " << s + 1;
        EXPECT_NEAR(printed_height(sheets, "Summary"), scale, 0.1);
        EXPECT_EQ(matrix_sheets_without_heads_or_rows(sheets), "");
        std::map<std::string, std::size_t> words;
        for (const PrintedSheet& sheet : sheets)
            for (const PrintedWord& w : sheet.words) ++words[w.text];
        for (std::size_t i = 0; i < n; ++i) {
            const std::string label = (i < 10 ? "k0" : "k") + std::to_string(i);
            // Each of the three matrices names the class as a column and as a row.
            EXPECT_GE(words[label], 6u) << label;
        }
        EXPECT_GE(words[std::to_string(1000 / n)], 1u);
        EXPECT_GE(words[std::to_string(500 / n - 2)], 2u);
    }
}

}  // namespace
}  // namespace quvenor::reporting
