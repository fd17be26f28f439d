// The HTML report's page rules on variations of the full fixture, its escaping, the filters and
// tests it binds, the static pages' layout, and the report generator and the engine's
// print_html_report on whole reports.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "core/files.hpp"
#include "core/json.hpp"
#include "html_report_support.hpp"
#include "reporting/builtin_template.hpp"
#include "reporting/compiled_template_loader.hpp"
#include "reporting/reporting.hpp"
#include "support/paths.hpp"
#include "support/temp_dir.hpp"

namespace quvenor::reporting {
namespace {

namespace fs = std::filesystem;
using core::files::read_file;
using namespace testing;

// The text from the comment of page `page` up to the next page (page 10 has no comment).
std::string page_text(const std::string& report, int page) {
    // The blank after the number is part of the search, so page 1 can't match the comment of a
    // page whose number merely begins with 1.
    const auto from = report.find("<!--*** PAGE " + std::to_string(page) + " ");
    // A page left out of the report yields "", so a caller that compares two pages must first
    // check that one isn't empty.
    if (from == std::string::npos) return "";
    // The search for the next page starts one character on, or it would find this page's own
    // comment again. A marker that isn't found is npos, the greatest size_t, so std::min takes the
    // other one. With neither found the text runs to the report's end, since substr cuts an
    // oversized count.
    const auto to = std::min(report.find("<!--*** PAGE ", from + 1), report.find("<h1>Report File Details", from));
    return report.substr(from, to - from);
}

// Numbers below 10 are padded to two digits: names("c", 20) gives c01 to c20. Up to 99 names no
// name is the start of another, so a search for "c20" can't hit a different column.
core::Value names(const std::string& prefix, int n) {
    core::Value list = core::Value::list();
    for (int i = 1; i <= n; ++i) list.append(core::Value(prefix + (i < 10 ? "0" : "") + std::to_string(i)));
    return list;
}

// One variation of the full fixture, with the literal pieces its rendered text must and must not
// hold. The pieces are matched with their blanks and line feeds, so a change of white space in the
// template fails a case too.
struct PageCase {
    std::string name;
    // Changes the session in place. Erasing a key and emptying its value are different cases: with
    // ignorecolumns set to "" the row stays with an empty cell, with the key erased the row is
    // gone.
    std::function<void(core::Value& session)> change;
    std::vector<std::string> present;
    // Looked for in the whole report, not only on the page concerned, so a piece here must not
    // occur on another page either.
    std::vector<std::string> absent;
};

// A case states only what differs from the full fixture. Two rows carry derived figures. TP 8, FP
// 2, FN 5 and TN 85 print in the order TP, FP, TN, FN and give 8/13 = 61.54%, 85/87 = 97.70%, 8/10
// = 80.00%, 85/90 = 94.44%, 16/23 = 69.57% and 8/15 = 53.33%. A generalization index of 0.8 gives
// 1/0.8 = 125.00%, while an index of 0 has no quotient and prints dashes.
const std::vector<PageCase> kPageCases = {
    {"19 ignored columns: every name, no comma after the last",
     [](core::Value& s) { s["ignorecolumns"] = names("c", 19); },
     {"<td><span class=\"user-text\">c01</span> ,  <span class=\"user-text\">c02</span> , ", " <span class=\"user-text\">c18</span> ,  <span class=\"user-text\">c19</span>  </td>"},
     {"more..."}},
    {"20 ignored columns: 19 names, the 19th with its comma, and 1 more",
     [](core::Value& s) { s["ignorecolumns"] = names("c", 20); },
     {" <span class=\"user-text\">c18</span> ,  <span class=\"user-text\">c19</span> ,   and 1 more...</td>"},
     {"c20"}},
    {"25 ignored columns: 19 names and 6 more",
     [](core::Value& s) { s["ignorecolumns"] = names("c", 25); },
     {" <span class=\"user-text\">c19</span> ,   and 6 more...</td>"},
     {"c20", "c25"}},
    {"no column set aside: the row with an empty cell",
     [](core::Value& s) { s["ignorecolumns"] = ""; },
     {"<h3>Ignoring columns: </h3></td><td></td>"},
     {}},
    {"no ignore list: no row", [](core::Value& s) { s.as_dict().erase(core::Value("ignorecolumns")); }, {}, {"Ignoring columns"}},
    {"progression 0.90 to 0.88: a delta of -2.00%",
     [](core::Value& s) {
         // The delta is the difference in percentage points, 88.00 - 90.00 = -2.00. A relative
         // change would print -2.22%. The first row has no row before it, so its delta cell stays
         // empty.
         s["attributerank"]["test_accuracy_progression"] = core::json::parse("[[1, 0.9], [3.0, 0.88]]");
     },
     {"<tr><td><span class=\"user-text\">age</span></td><td>  90.00%</td><td></td></tr>",
      "<tr><td><span class=\"user-text\">Größe</span></td><td>  88.00%</td><td>  -2.00%</td></tr>"},
     {}},
    {"validation share 1.0 with training share 0.5: the numbers",
     [](core::Value& s) {
         // This case and the next differ only in the training share. A validation share of 1.0 is
         // enough to drop the validation columns, but the sentence about the unsplit dataset needs
         // both shares at 1.0.
         s["system_meter"]["split_train"] = 0.5;
         s["system_meter"]["split_val"] = 1.0;
     },
     {"<td>  50% :100%</td>"},
     {"Unable to split", "<th>Validation Accuracy</th>"}},
    {"both shares 1.0: the sentence and no validation columns",
     [](core::Value& s) {
         s["system_meter"]["split_train"] = 1.0;
         s["system_meter"]["split_val"] = 1.0;
     },
     {"<td> Unable to split dataset. The predictor was trained and evaluated on the same data.</td>"},
     {"<th>Validation Accuracy</th>"}},
    {"no per-class statistics: no page 4",
     [](core::Value& s) { s["system_meter"].as_dict().erase(core::Value("multiclass_stats")); },
     {},
     {"PAGE 4", "Accuracy by Class", "What is True Positive (TP)?"}},
    {"empty per-class statistics: no page 4",
     [](core::Value& s) { s["system_meter"]["multiclass_stats"] = core::Value::dict(); },
     {},
     {"PAGE 4"}},
    {"a class key that is no number is labelled as class 0",
     [](core::Value& s) { s["system_meter"]["multiclass_stats"] = core::json::parse(R"({"x": {"TP": 8, "FP": 2, "FN": 5, "TN": 85}})"); },
     {"<tr><th>no</th><td>8</td><td>2</td><td>85</td><td>5</td><td>  61.54%</td><td>  97.70%</td><td>  80.00%</td>"
      "<td>  94.44%</td><td>  69.57%</td><td>  53.33%</td></tr>"},
     {}},
    {"a capacity progression text: shown alone",
     [](core::Value& s) { s["datameter"]["capacity_progression"]["value"] = "Dataset too small"; },
     {"<div>   Dataset too small</div>"},
     {"capacitytable\""}},
    {"a capacity progression list: one cell per value, whole numbers in 3 characters",
     [](core::Value& s) { s["datameter"]["capacity_progression"]["value"] = core::json::parse("[1.5, 1234, 7, 8, 9]"); },
     {"<tr><td>  1</td><td>1234</td><td>  7</td><td>  8</td><td>  9</td></tr>"},
     {"Dataset too small"}},
    {"no capacity progression: no page 7",
     [](core::Value& s) { s["datameter"].as_dict().erase(core::Value("capacity_progression")); },
     {},
     {"PAGE 7", "What is Capacity Progression?"}},
    {"1000 instances: the memorize sizes of the three kinds",
     [](core::Value& s) { s["datameter"]["instances"] = 1000; },
     {"<td>Memorize:</td><td>999  bits</td>", "<td>Memorize:</td><td>1000 bits</td>", "<td>Memorize:</td><td>999</td>"},
     {}},
    {"a generalization index of 0: the memorized share's failure form",
     [](core::Value& s) { s["system_meter"]["generalization_index"] = 0.0; },
     {"<td>     0.00</td>", "<h3>Percent of Data Memorized:</h3></td><td> -------- </td>"},
     {}},
    {"a generalization index of 0.8: 125.00% memorized, not capped",
     [](core::Value& s) { s["system_meter"]["generalization_index"] = 0.8; },
     {"<h3>Percent of Data Memorized:</h3></td><td>  125.00% </td>"},
     {}},
    {"no generalization index: neither row",
     [](core::Value& s) { s["system_meter"].as_dict().erase(core::Value("generalization_index")); },
     {"/parameter</td></tr>\n\n</table>"},
     {"Generalization Index", "Percent of Data Memorized"}},
    {"network estimates: their sum as a duration",
     [](core::Value& s) {
         // The two estimates add up to 3000 + 1000 = 4000 seconds, which is 1 hour, 6 minutes and
         // 40 seconds. The decision tree's estimate is already a text and prints as it stands.
         s["estimates_neural_network"] = core::json::parse(R"({"estimate_priming_sec": 3000, "estimate_build_secs": 1000})");
         s["estimate_decision_tree"] = core::json::parse(R"({"prime_time_estimate": "a few seconds"})");
     },
     {"colspan=\"5\">Estimated time to build: 1:06:40</td>",
      "colspan=\"5\"> Estimated time to build predictor: a few seconds</td>"},
     {}},
    {"no data meter: no class balance, sufficiency or recommendations",
     [](core::Value& s) { s.as_dict().erase(core::Value("datameter")); },
     {"<td>Memorize:</td><td>-----  bits</td>", "<td>Recommended:</td><td>----- bits</td>"},
     {"Class balance", "Data Sufficiency", "Recommendations &amp; Warnings", "PAGE 7"}},
    {"no ranking: no page 6 and no important columns",
     [](core::Value& s) { s.as_dict().erase(core::Value("attributerank")); },
     {},
     {"PAGE 6", "Important columns", "What is Attribute Ranking?"}},
    {"no system meter: no page 2 and no matrices",
     [](core::Value& s) { s.as_dict().erase(core::Value("system_meter")); },
     {"<!--*** PAGE 2 CONTENT GOES HERE ***-->\n\n<!--*** PAGE 3"},
     {"Model Performance", "Confusion Matrix</div>", "PAGE 4"}},
    {"a system meter that failed, an empty mapping: no page 2, and the rest prints",
     [](core::Value& s) { s["system_meter"] = core::Value::dict(); },
     {"<!--*** PAGE 2 CONTENT GOES HERE ***-->\n\n<!--*** PAGE 3", "<h1>Report File Details</h1>"},
     {"Model Performance", "Confusion Matrix</div>", "PAGE 4"}},
    {"no class labels, as a predictor's own report has none: the counts with empty labels",
     [](core::Value& s) { s["system_meter"].as_dict().erase(core::Value("confusion_matrix_labels")); },
     {"Full Confusion Matrix", "    <td></td>", "<tr><th></th><td>"},
     {"<th class=\"verticallabel\">no</th>"}},
    {"no server: an empty heading on page 10",
     [](core::Value& s) { s.as_dict().erase(core::Value("server")); },
     {"<tr><td><h3></h3></td><td>v1.006-17-beta</td></tr>"},
     {"Connected to:"}},
    {"one input file: no line break in the header",
     [](core::Value& s) { s["input_files"] = core::json::parse(R"(["one.csv"])"); },
     {"Data files: <span class=\"user-text\">one.csv</span></td>", "<td><span class=\"user-text\">one.csv</span></td>"},
     {"<br/>more.csv"}},
};

TEST(HtmlReportPages, EachPageFollowsItsRules) {
    for (const PageCase& c : kPageCases) {
        // Read anew for each case, so that the change of one case doesn't carry over into the
        // next.
        core::Value report = fixture("full");
        c.change(report["session"]);
        const std::string text = render_report(report);
        // A report that fails to render comes back as a text that starts with "!". Without this
        // check such a text would satisfy each `absent` piece, since it holds none of them. rfind
        // with position 0 looks at the start only, so a "!" further on does no harm.
        ASSERT_EQ(text.rfind("!", 0), std::string::npos) << c.name << ": " << text;
        for (const std::string& piece : c.present) EXPECT_NE(text.find(piece), std::string::npos) << c.name << ": " << piece;
        for (const std::string& piece : c.absent) EXPECT_EQ(text.find(piece), std::string::npos) << c.name << ": " << piece;
    }
}

// Measurements that failed or hold only some records, as Jinja2 renders them: an empty system
// meter, one without class labels, a predictor's own report, and a data meter that holds only the
// driver's note.
TEST(HtmlReportPages, PartialMeasurementsRenderAsJinja2RendersThem) {
    // Four copies of the fixture, each changed under its own index below. A further variation
    // needs this count raised.
    std::vector<core::Value> reports(4, fixture("full"));
    reports[0]["session"]["system_meter"] = core::Value::dict();
    // Here the key itself is missing, unlike the emptied mapping of the first report.
    reports[1]["session"]["system_meter"].as_dict().erase(core::Value("confusion_matrix_labels"));
    const core::Value predictor =
        core::json::parse(read_file(fs::path(quvenor::testing::fixtures_dir()) /
                                    "reporting/test/data/target/rf_iris/validation_report.json"));
    // Replaces the whole report, so that nothing of the full fixture is left beside the
    // predictor's measurements.
    reports[2] = core::Value::dict({{"session", core::Value::dict({{"system_meter", predictor}})}});
    reports[3]["session"]["datameter"] = core::json::parse(R"({"recommendations": {"notes": ["Defaulting to RF model."]}})");
    std::vector<OracleCase> cases;
    for (const core::Value& report : reports)
        cases.push_back({"html_report.html.jinja", "", core::Value::dict({{"data", report}, {"verbosity_level", 1}})});
    // All cases go to Jinja2 in one call, and the results are matched to the reports by index.
    // at() below throws if fewer results came back than were asked for.
    const auto expected = jinja2_render(cases);
    for (std::size_t i = 0; i < reports.size(); ++i) {
        const std::string text = render_report(reports[i]);
        // EXPECT instead of ASSERT, so that the remaining reports are still compared after one has
        // failed.
        EXPECT_EQ(text.rfind("!", 0), std::string::npos) << i << ": " << text;
        EXPECT_EQ(text, expected.at(i)) << i;
    }
}

// A matrix of more classes than a page holds side by side (8) is shown in blocks of at most 8
// predicted classes, as even as may be, each with every actual class, as Jinja2 renders them; 8
// classes stay one table. Print keeps each block on one page.
TEST(HtmlReportPages, MatricesOfManyClassesRenderInBlocksAsJinja2RendersThem) {
    const std::string css = render_report(with_classes(27));
    // The rule is searched from the print block on, so an equal rule earlier in the style doesn't
    // satisfy the check.
    const std::size_t print = css.find("@media print {");
    ASSERT_NE(print, std::string::npos);
    EXPECT_NE(css.find(".div100centered {\n      break-inside: avoid;\n      page-break-inside: avoid;\n    }", print),
              std::string::npos);
    // The number of blocks is the class count divided by 8, rounded up, and the wider blocks come
    // first. For 27 classes that is 4 blocks of 7, 7, 7 and 6; filling each block before starting
    // the next would give 8, 8, 8 and 3 instead.
    const struct {
        std::size_t classes;
        std::vector<std::size_t> blocks;  // the predicted classes of each block
    } cases[] = {{8, {8}}, {9, {5, 4}}, {17, {6, 6, 5}}, {27, {7, 7, 7, 6}}};
    std::vector<OracleCase> oracle;
    for (const auto& c : cases)
        oracle.push_back({"html_report.html.jinja", "", core::Value::dict({{"data", with_classes(c.classes)}})});
    const auto expected = jinja2_render(oracle);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.classes);
        // Counting in this part alone keeps tables of other pages out of the numbers below.
        const std::string page = report_part(render_report(with_classes(c.classes)), "page3");
        EXPECT_EQ(render_report(with_classes(c.classes)), expected.at(i));
        // Three matrices, each of its blocks headed by its predicted classes, the next block going on
        // from the class after the last.
        const std::string table = c.blocks.size() > 1 ? "<table class=\"table100centered matrix-block\">"
                                                      : "<table class=\"table100centered\">";
        // The tag is matched up to its closing bracket, so the plain table and the one with the
        // matrix-block class can't be taken for each other. With 27 classes the page holds 3 * 4 =
        // 12 such tables.
        EXPECT_EQ(count(page, table), 3 * c.blocks.size());
        // Each block, its heads with its cells, is one box that print keeps on one page.
        EXPECT_EQ(count(page, "<div class=\"div100centered\">\n\t" + table), 3 * c.blocks.size());
        // Runs on through all blocks of the three matrices and is never set back, so the tables
        // are met in page order. `first`, in contrast, starts at 0 again for each matrix.
        std::size_t at = 0;
        for (int matrix = 0; matrix < 3; ++matrix) {
            std::size_t first = 0;
            for (const std::size_t width : c.blocks) {
                at = page.find(table, at);
                ASSERT_NE(at, std::string::npos);
                // The head spans one column more than the block has predicted classes: a block of
                // 7 has a colspan of 8.
                EXPECT_NE(page.find("<th colspan=\"" + std::to_string(width + 1) + "\" ><h5>Predicted</h5></th>", at),
                          std::string::npos);
                const auto label = [](std::size_t k) { return (k < 10 ? "k0" : "k") + std::to_string(k); };
                // The block's first class must stand in its heading row, that is before the first
                // </tr> after the "Class" head. A label that isn't found is npos, which is less
                // than nothing, so the comparison fails for it as well.
                const std::size_t head = page.find("<th class=\"verticallabel\">" + label(first) + "</th>", at);
                EXPECT_LT(head, page.find("</tr>", page.find("Class</th>", at))) << first;
                first += width;
                // Steps past this table's tag; otherwise the next search would find the same block
                // again.
                at += table.size();
            }
            // Checks the case itself: its block widths must add up to its classes, as 7 + 7 + 7 +
            // 6 = 27 do.
            EXPECT_EQ(first, c.classes);
        }
    }
}

// The values set here join those the full fixture already brings, such as the img tag, the
// ampersand in a file name and the apostrophe in "o'clock". Together they cover the five
// characters that HTML escaping replaces.
TEST(HtmlReportPages, InsertedValuesAreEscapedAsJinja2EscapesThem) {
    core::Value report = fixture("full");
    core::Value& s = report["session"];
    s["zmk_version"] = "<b>1</b>";
    s["system_meter"]["confusion_matrix_labels"] = core::json::parse(R"(["<i>no</i>", "\"y\" & 'n'"])");
    // The expected list item starts directly with the escaped script tag, so the leading "Note: "
    // must not be printed in it.
    s["datameter"]["recommendations"]["notes"] = core::json::parse(R"(["Note: <script>alert('x')</script>"])");
    s["datameter"]["data_sufficiency"] = "<u>";
    const std::string text = render_report(report);
    // The pieces "<b>1" and "<i>no" include the start of the value, so that the report's own bold
    // or italic markup can't trip the check. "<img" and "<script" are barred outright: the report
    // must not contain such a tag at all.
    for (const char* raw : {"<img", "<b>1", "<i>no", "<script", "<u>"}) EXPECT_EQ(text.find(raw), std::string::npos) << raw;
    // Quotes must appear as the numeric entities &#34; and &#39;, the form Jinja2 writes, and not
    // as &quot;.
    for (const char* escaped : {"&lt;img src=x onerror=alert(1)&gt;", "a&amp;b.csv</span><br/><span class=\"user-text\">more.csv", "o&#39;clock",
                                "&lt;b&gt;1&lt;/b&gt; (local execution), ", "<th>&lt;i&gt;no&lt;/i&gt;</th>",
                                "<td>&#34;y&#34; &amp; &#39;n&#39;</td>", "<li>&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;</li>"})
        EXPECT_NE(text.find(escaped), std::string::npos) << escaped;
    const auto jinja2 = jinja2_render({{"html_report.html.jinja", "", core::Value::dict({{"data", report}})}});
    EXPECT_EQ(jinja2.at(0), text);
}

// A template that names an absent filter or test must still load, and fail only when rendering
// reaches the place that applies it. rebuild_engine is static and changes the engine that
// render_report uses, so each call affects the renderings after it.
TEST(HtmlReportPages, AFilterOrTestMissingFromTheEnvironmentFailsOnlyWhereApplied) {
    const core::Value full = fixture("full");
    const std::string golden = with_settings(read_file(html_fixtures() / "full.report.html"));
    Reporting::rebuild_engine({.missing_filters = {"formatTimeNow"}});
    // The full report renders unchanged, so it never applies formatTimeNow. The golden holds the
    // generator's output, which ends in a line feed that render_report doesn't add.
    EXPECT_EQ(render_report(full) + "\n", golden);
    Reporting::rebuild_engine({.missing_filters = {"percent"}});
    EXPECT_EQ(render_report(full), "!TemplateRuntimeError: No filter named 'percent' found.");
    Reporting::rebuild_engine({.missing_filters = {"percentChange"}});
    EXPECT_EQ(render_report(full), "!TemplateRuntimeError: No filter named 'percentChange' found.");
    // The empty fixture doesn't reach the place that applies percentChange, so the same engine
    // that fails on the full fixture renders this one.
    EXPECT_EQ(render_report(fixture("empty")).rfind("!", 0), std::string::npos);
    Reporting::rebuild_engine({.missing_tests = {"string"}});
    EXPECT_EQ(render_report(full), "!TemplateRuntimeError: No test named 'string' found.");
    EXPECT_EQ(render_report(fixture("empty")).rfind("!", 0), std::string::npos);
    // Puts the complete engine back for the tests that run later in this process. The checks above
    // are all EXPECTs, so a failed one doesn't skip this line.
    Reporting::rebuild_engine({});
}

// The static pages' lines as they are stored: line count, final line feed, and the lines whose
// blanks or characters a careless copy would lose.
TEST(HtmlReportPages, TheExplainerPagesKeepTheirExactLines) {
    // What is known of one stored page. `lines` doesn't count an empty line after a final line
    // feed, so "a\nb" and "a\nb\n" both have 2 lines and differ only in final_line_feed.
    struct Page {
        std::string name;
        std::size_t lines;
        bool final_line_feed;
        std::vector<std::pair<std::size_t, std::string>> exact;  // line number (from 1), text
    };
    // The lines are compared with the stored text, not with the rendered one, so the address
    // placeholders stand here unreplaced.
    const std::string glossary = "<a href=\"@GLOSSARY_URL@\" target=\"_blank\">";
    // The odd blanks in these lines are intended content: two before "(FP)", one after a closing
    // </p>, one before or after some <h4> links. Tidying them here makes the test fail.
    const std::vector<Page> pages = {
        {"accuracy_by_class_explainer.html", 27, false,
         {{1, "<hr class=\"explainer-divider\">"},
          {2, ""},
          {6, "<h4> " + glossary + "What is False Positive  (FP)? </a></h4>"},
          {22, "<p> Precision (also called positive predictive value) is the fraction of relevant instances among the "
               "retrieved instances. This is TP/(TP+FP).</p> "},
          {23, "<p>Reference: <a href=\"@PRECISION_RECALL_URL@\" target=\"_blank\">@PRECISION_RECALL_URL@</a></p>"},
          {27, "<p>Reference: <a href=\"@F_SCORE_URL@\" target=\"_blank\">@F_SCORE_URL@</a></p>"}}},
        {"accuracy_explainer.html", 10, true, {{9, "<h4>" + glossary + " What is Estimated Test Accuracy? </a></h4>"}}},
        {"attribute_ranking_explainer.html", 5, true, {{3, "<h4>" + glossary + "What is Attribute Ranking?</a></h4>"}}},
        {"overfit_risk_explainer.html", 6, false, {{3, "<h4> " + glossary + " What is Overfitting?</a></h4>"}, {6, "</p>"}}},
        {"learnability_explainer.html", 6, false,
         {{2, ""}, {3, ""}, {4, "<h4> " + glossary + "What is Expected Generalization?</a></h4>"}}},
    };
    templating::Environment env(std::make_shared<CompiledTemplateLoader>());
    for (const Page& p : pages) {
        const std::string text = read_file(html_fixtures() / "static" / p.name);
        // Ties the stored page to the engine's output, so that the line checks below, made on the
        // stored text, hold for the rendered page too. No variables are passed, since the page
        // uses none.
        EXPECT_EQ(with_settings(text), env.get_template(p.name)->render(templating::Vars{})) << p.name;
        // The test for an empty text comes first because back() on an empty string is undefined.
        EXPECT_EQ(!text.empty() && text.back() == '\n', p.final_line_feed) << p.name;
        // Starts with one open line, and each line feed opens another. The final line feed is cut
        // off beforehand, or it would add an empty line to the count.
        std::vector<std::string> lines{""};
        for (char ch : p.final_line_feed ? text.substr(0, text.size() - 1) : text) {
            if (ch == '\n') lines.emplace_back();
            else lines.back() += ch;
        }
        EXPECT_EQ(lines.size(), p.lines) << p.name;
        // The line numbers count from 1, hence the index number - 1. A wrong line count above
        // doesn't end the test, so the bound keeps a page that is too short from being read past
        // its end.
        for (const auto& [number, line] : p.exact)
            if (number <= lines.size()) {
                EXPECT_EQ(lines[number - 1], line) << p.name << " line " << number;
            }
        for (const std::string& line : lines) {
            // Catches a copy whose line ends were turned into CR LF or whose blanks became tabs.
            EXPECT_EQ(line.find_first_of("\t\r"), std::string::npos) << p.name;
            if (line.starts_with("<h4>")) {
                EXPECT_NE(line.find(glossary), std::string::npos) << p.name << ": " << line;
            }
        }
        // Static text keeps its apostrophes as they are; the entity would mean that the page had
        // been escaped like an inserted value.
        EXPECT_EQ(text.find("&#39;"), std::string::npos) << p.name;
    }
}

// Runs the generator on an almost empty report, a full one and two that can't be rendered, and
// looks at its exit status and both output streams.
TEST(HtmlReportGenerator, PrintsTheWholeReportOrNothing) {
    const auto empty = generate_report((html_fixtures() / "empty.json").string());
    ASSERT_EQ(empty.exit_status, 0) << empty.err;
    // Four of the ten pages depend on measurements this report lacks: 2, 4, 6 and 7. The check
    // below holds both for a page whose comment stands with nothing under it and for one whose
    // comment is gone, as page_text then returns "".
    EXPECT_EQ(count(empty.out, "<div class=\"page\">"), 6u);
    for (int page : {2, 4, 6, 7}) EXPECT_EQ(page_text(empty.out, page).find("<div"), std::string::npos) << page;
    const auto doctype = empty.out.find("<!DOCTYPE html>");
    ASSERT_NE(doctype, std::string::npos);
    // Only blanks and line feeds may come before the doctype, because other content there would
    // make a browser ignore it.
    EXPECT_EQ(empty.out.substr(0, doctype).find_first_not_of(" \n"), std::string::npos);
    EXPECT_NE(empty.out.find("<span>, </span><span>           Duration           </span>"), std::string::npos);
    EXPECT_NE(empty.out.find("<td class=\"header-right\">zmk </td>"), std::string::npos);
    EXPECT_NE(empty.out.find("<h4>This document was generated by Quvenor on 08/11/2021 16:28.</h4>"), std::string::npos);

    const auto full = generate_report((html_fixtures() / "full.json").string());
    ASSERT_EQ(full.exit_status, 0) << full.err;
    EXPECT_EQ(count(full.out, "<div class=\"page\">"), 10u);
    for (int page : {8, 9}) {
        // Needed for the next comparison: if the page were missing from both reports, two empty
        // texts would count as equal. Pages 8 and 9 are the same in both, so they don't depend on
        // the measurements.
        EXPECT_NE(page_text(full.out, page), "");
        EXPECT_EQ(page_text(full.out, page), page_text(empty.out, page)) << page;
    }

    quvenor::testing::TempDir dir;
    // One document has no session at all, the other has a number where a mapping is expected. Both
    // must leave standard output empty, so that a redirected report is never cut short, and give
    // the reason on the error stream.
    for (const char* document : {R"({"command": [], "messages": []})", R"({"command": ["a"], "session": 5})"}) {
        const auto failed = generate_report(dir.write("bad.json", document));
        EXPECT_NE(failed.exit_status, 0) << document;
        EXPECT_EQ(failed.out, "") << document;
        EXPECT_NE(failed.err.find("generate_report: "), std::string::npos) << failed.err;
    }
}

TEST(HtmlReportGenerator, PrintHtmlReportWritesItsFileOnlyWhenTheReportRenders) {
    quvenor::testing::TempDir dir;
    const fs::path previous = fs::current_path();
    // Without a path print_html_report writes report.html into the working directory, so the test
    // moves into its temporary one. The working directory belongs to the whole process and is set
    // back at the end.
    fs::current_path(dir.path());
    const auto report = std::make_shared<core::Value>(fixture("full"));
    Reporting reporting(report, 0);
    const auto text = reporting.print_html_report();
    // ASSERT, because the lines below dereference the returned text.
    ASSERT_TRUE(text);
    // The file gets one final line feed that the returned text doesn't have.
    EXPECT_EQ(dir.read("report.html"), *text + "\n");
    EXPECT_EQ(dir.read("report.html"), with_settings(read_file(html_fixtures() / "full.report.html")));
    // A null report stands for the one given to the constructor, so the same text comes back and
    // only the file differs.
    EXPECT_EQ(reporting.print_html_report(nullptr, dir.file("other.html")), text);
    EXPECT_EQ(dir.read("other.html"), *text + "\n");

    const core::Value no_session = core::json::parse(R"({"command": []})");
    EXPECT_THROW(reporting.print_html_report(&no_session, dir.file("other.html")), std::exception);
    // The failed call was aimed at a file that already exists, and its old content must survive.
    // This holds only if the report is rendered completely before the file is opened for writing.
    EXPECT_EQ(dir.read("other.html"), *text + "\n");
    EXPECT_THROW(reporting.print_html_report(&no_session, dir.file("new.html")), std::exception);
    // The same for a path that doesn't exist yet: a failure must not leave an empty file behind.
    EXPECT_FALSE(fs::exists(dir.path() / "new.html"));
    fs::current_path(previous);
    // The verbosity level is static and outlives `reporting`, so it is set to 1 for the tests that
    // follow.
    Reporting::set_verbosity_level(1);
}

}  // namespace
}  // namespace quvenor::reporting
