// The HTML report against the golden texts of tests/fixtures/html_report: each golden
// <fixture>.<part>.html is a part of the report of <fixture>.json (the whole text that
// `generate_report -t html_report` prints, its Detailed performance page or its parameter table),
// and static/<name> the static page of that name rendered alone. The engine must render each byte
// for byte, and Jinja2 must render the same template files to it with filters written in Python.
// QUVENOR_RECORD_OUTPUTS=1 writes the goldens of the report and its parts anew.
#include <gtest/gtest.h>

#include <algorithm>

#include "core/files.hpp"
#include "html_report_support.hpp"
#include "reporting/builtin_template.hpp"
#include "reporting/compiled_template_loader.hpp"
#include "support/recorded_outputs.hpp"

namespace quvenor::reporting {
namespace {

namespace fs = std::filesystem;
using core::files::read_file;
using namespace testing;

struct Golden {
    std::string file;
    std::string fixture;
    std::string part;
};

std::vector<Golden> goldens() {
    std::vector<Golden> out;
    for (const auto& entry : fs::directory_iterator(html_fixtures())) {
        const std::string name = entry.path().filename().string();
        if (entry.path().extension() != ".html") continue;
        const auto dot = name.find('.');
        out.push_back({name, name.substr(0, dot), name.substr(dot + 1, name.rfind('.') - dot - 1)});
    }
    std::sort(out.begin(), out.end(), [](const Golden& a, const Golden& b) { return a.file < b.file; });
    return out;
}

// Writes `text` as the golden `file`, the build's addresses back to their placeholders.
void record_golden(const std::string& file, std::string text) {
    for (const auto& [placeholder, value] : template_settings()) {
        for (auto at = text.find(value); at != std::string::npos; at = text.find(value, at + placeholder.size()))
            text.replace(at, value.size(), placeholder);
    }
    core::files::write_file_atomic((html_fixtures() / file).string(), text);
}

// With QUVENOR_RECORD_OUTPUTS set, each golden is written anew first.
TEST(HtmlReportGoldens, TheEngineRendersEachGolden) {
    const auto all = goldens();
    ASSERT_GE(all.size(), 5u);
    for (const Golden& g : all) {
        std::string rendered;
        if (g.part == "report") {
            const auto printed = generate_report((html_fixtures() / (g.fixture + ".json")).string());
            EXPECT_EQ(printed.exit_status, 0) << g.file << ": " << printed.err;
            rendered = printed.out;
        } else {
            rendered = report_part(render_report(fixture(g.fixture)), g.part);
        }
        if (quvenor::testing::recording_outputs()) record_golden(g.file, rendered);
        EXPECT_EQ(rendered, with_settings(read_file(html_fixtures() / g.file))) << g.file;
    }
}

TEST(HtmlReportGoldens, TheBuildsAddressesReplaceEveryPlaceholder) {
    const std::string report = render_report(fixture("full"));
    for (const auto& [placeholder, value] : template_settings()) {
        EXPECT_EQ(report.find(placeholder), std::string::npos) << placeholder;
        EXPECT_NE(report.find(value), std::string::npos) << value;
        EXPECT_NE(value.find("https://"), std::string::npos) << value;
    }
    EXPECT_EQ(count(report, "<a href=\"" + template_settings()[0].second + "\" target=\"_blank\">"), 18u);
}

TEST(HtmlReportGoldens, EachStaticPageRendersAloneAsItsGolden) {
    templating::Environment env(std::make_shared<CompiledTemplateLoader>());
    for (const std::string& name : static_pages()) {
        const std::string expected = with_settings(read_file(html_fixtures() / "static" / name));
        EXPECT_EQ(env.get_template(name)->render(templating::Vars{}), expected) << name;
        const core::Value report = fixture("full");
        EXPECT_EQ(env.get_template(name)->render(report.as_dict()), expected) << name;
    }
}

TEST(HtmlReportGoldens, Jinja2RendersTheSameTemplatesToEachGolden) {
    const auto all = goldens();
    std::vector<OracleCase> cases;
    for (const Golden& g : all)
        cases.push_back({"html_report.html.jinja", "",
                         core::Value::dict({{"data", fixture(g.fixture)}, {"verbosity_level", 1}})});
    for (const std::string& name : static_pages()) cases.push_back({name, "", core::Value::dict()});
    const auto rendered = jinja2_render(cases);
    ASSERT_EQ(rendered.size(), all.size() + static_pages().size());
    for (std::size_t i = 0; i < all.size(); ++i) {
        const std::string text = all[i].part == "report" ? rendered[i] + "\n" : report_part(rendered[i], all[i].part);
        EXPECT_EQ(text, with_settings(read_file(html_fixtures() / all[i].file))) << all[i].file;
    }
    for (std::size_t i = 0; i < static_pages().size(); ++i)
        EXPECT_EQ(rendered[all.size() + i], with_settings(read_file(html_fixtures() / "static" / static_pages()[i])))
            << static_pages()[i];
}

}  // namespace
}  // namespace quvenor::reporting
