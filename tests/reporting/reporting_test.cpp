// The report engine on small template tables: where the text goes, the shared document and
// level, and the failure paths with their log lines.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <span>

#include "core/errors.hpp"
#include "core/json.hpp"
#include "reporting/compiled_template_loader.hpp"
#include "reporting/reporting.hpp"
#include "support/temp_dir.hpp"
#include "templating/errors.hpp"
#include "templating/loaders.hpp"
#include "log_capture.hpp"
#include "outcome.hpp"

namespace quvenor::reporting {
namespace {

using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;
using testing::LogCapture;
using testing::outcome;

const std::map<std::string, std::string> kTemplates = {
    {"header.txt.jinja", "Header {{ data.session.zmk_version }} at level {{ verbosity_level }}"},
    {"messages.txt.jinja", "Messages of {{ data|length }} keys"},
    {"standard_report.txt.jinja", "Standard: {% include 'header.txt.jinja' %}"},
    {"html_report.html.jinja", "<p>{{ data.session.zmk_version }}</p>"},
    {"full_report.txt.jinja", "{{ datetime.fromtimestamp(0).strftime('%Y') }} {{ 0.5|percent }}"},
    {"test.txt.jinja", "ok{% if data.session.x %}{{ 1|percent }}{% endif %}"},
    {"wip.txt.jinja", "{{ 0.25|percent(precision=0, width=5) }}|{{ data.nothing|detectUndefined }}"},
    {"predictor.jinja", "[{{ data.x }}] [{{ verbosity_level is defined }}] [{{ datetime is defined }}]"},
};

std::shared_ptr<core::Value> document(const char* json) {
    return std::make_shared<core::Value>(core::json::parse(json));
}

// A fresh engine over the templates above, run in a temporary current folder.
class ReportingEngine : public ::testing::Test {
protected:
    // Rebuilding also drops the document and level left by an earlier test, which the checks for
    // "no document" and level 1 rely on. The old folder is saved before the switch because default
    // report names and compiled templates are written relative to the current one.
    void SetUp() override {
        Reporting::rebuild_engine({.loader = std::make_shared<templating::DictLoader>(kTemplates)});
        previous_ = std::filesystem::current_path();
        std::filesystem::current_path(dir_.path());
    }
    // Leaves the temporary folder before dir_ is destroyed with the fixture, then puts back a
    // default engine so that later suites don't render from kTemplates.
    void TearDown() override {
        std::filesystem::current_path(previous_);
        Reporting::rebuild_engine({});
    }

    quvenor::testing::TempDir dir_;
    std::filesystem::path previous_;
    // Built anew for each test, since gtest makes a new fixture object every time; a test may
    // therefore edit it freely.
    std::shared_ptr<core::Value> report_ = document(R"({"command": [], "session": {"zmk_version": "1.2"}})");
};

TEST_F(ReportingEngine, ConsoleSectionsPrintWithALineFeedWhenTheLevelAllows) {
    Reporting reporting(report_);
    LogCapture log;
    CaptureStdout();
    const Rendered text = reporting.print_header();
    EXPECT_EQ(GetCapturedStdout(), "Header 1.2 at level 1\n");
    EXPECT_EQ(text, "Header 1.2 at level 1");
    EXPECT_EQ(log.take(), "DEBUG:printing header.txt.jinja\nDEBUG:printing template header.txt.jinja\n");

    // At level 0 the header is still rendered and returned, as its "level 0" text shows; only the
    // printing is held back.
    Reporting::set_verbosity_level(0);
    CaptureStdout();
    EXPECT_EQ(reporting.print_header(), "Header 1.2 at level 0");
    EXPECT_EQ(GetCapturedStdout(), "");
    EXPECT_NE(log.take().find("DEBUG:verbose level prevents output header\n"), std::string::npos);
}

TEST_F(ReportingEngine, WrittenReportsGoToTheirFilesOnly) {
    Reporting reporting(report_, 2);
    CaptureStdout();
    EXPECT_EQ(reporting.print_standard_report(), "Standard: Header 1.2 at level 2");
    EXPECT_EQ(reporting.print_standard_report(nullptr, ""), "Standard: Header 1.2 at level 2");
    EXPECT_EQ(reporting.print_html_report(nullptr, "out.html"), "<p>1.2</p>");
    EXPECT_EQ(GetCapturedStdout(), "");
    // Two standard reports were made, yet one line is expected: a later report does not append to
    // an earlier one.
    EXPECT_EQ(dir_.read("report.txt"), "Standard: Header 1.2 at level 2\n");
    EXPECT_EQ(dir_.read("out.html"), "<p>1.2</p>\n");
    // Naming out.html must redirect the report, not add a second copy under report.html.
    EXPECT_FALSE(std::filesystem::exists(dir_.file("report.html")));
}

TEST_F(ReportingEngine, EveryHandleSharesTheDocumentAndTheLevel) {
    LogCapture log;
    EXPECT_EQ(Reporting().print_messages(), std::nullopt);
    EXPECT_NE(log.take().find("ERROR:Data not set, cannot render template\n"), std::string::npos);

    const core::Value given = core::json::parse(R"({"session": {"zmk_version": "given"}})");
    CaptureStdout();
    // The document passed in serves this call although no shared one has been set.
    EXPECT_EQ(Reporting().print_header(&given), "Header given at level 1");

    // The temporary handle is gone at the end of this statement, but its document and level stay
    // in the shared engine state, where the next handle finds them.
    Reporting(std::make_shared<core::Value>(core::Value::dict()), 3);
    Reporting other;
    EXPECT_EQ(other.print_messages(), "Messages of 0 keys");
    EXPECT_EQ(Reporting::verbosity_level(), 3);

    // The owner's later changes show in the next rendering.
    Reporting{report_};
    (*report_)["session"]["zmk_version"] = "1.3";
    // The handle made just above replaced the document but gave no level, so 3 still stands. The
    // edit came after that handle was built and shows because the engine holds the same object as
    // report_.
    EXPECT_EQ(other.print_header(), "Header 1.3 at level 3");
    // A given document of any kind is rendered; null counts as no document.
    const core::Value list = core::Value::list({1}), null;
    EXPECT_EQ(other.print_messages(&list), "Messages of 1 keys");
    EXPECT_EQ(other.print_header(&null), "Header 1.3 at level 3");
    // Ends the capture; gtest aborts if another one is started while this is open.
    GetCapturedStdout();
}

TEST_F(ReportingEngine, AnUnknownIdFailsBeforeAnythingIsLogged) {
    Reporting reporting(report_);
    LogCapture log;
    EXPECT_EQ(outcome([&] { return *reporting.print_template("nosuch"); }), "!KeyError: 'nosuch'");
    EXPECT_EQ(log.text(), "");
}

TEST_F(ReportingEngine, AMissingTemplateIsAFileNotFoundErrorCausedByTheLoader) {
    // An empty table makes every lookup fail, while keys can still be computed. The rebuild has to
    // come before the handle, because it would discard the document the handle sets.
    Reporting::rebuild_engine({.loader = std::make_shared<CompiledTemplateLoader>(std::span<const StoredTemplate>{})});
    Reporting reporting(report_);
    LogCapture log;
    const std::string key = CompiledTemplateLoader::get_template_key("standard_report.txt.jinja");
    try {
        reporting.print_standard_report();
        FAIL() << "no failure";
    } catch (const core::FileNotFoundError& e) {
        EXPECT_EQ(std::string(e.what()), "standard_report.txt.jinja as " + key + " not found.");
        try {
            // Does nothing when the exception carries no nested cause, so reaching the next line
            // means the cause was lost.
            std::rethrow_if_nested(e);
            FAIL() << "no cause";
        } catch (const templating::TemplateNotFound& cause) {
            EXPECT_EQ(std::string(cause.what()), e.what());
        }
    }
    const std::string lines = log.text();
    const auto loader_line = lines.find("ERROR:standard_report.txt.jinja as " + key + " not found.");
    const auto engine_line = lines.find("ERROR:Template FILE standard_report.txt.jinja NOT FOUND");
    // Both lines must be shown to exist before their order means anything: npos is the largest
    // value, so a lost engine line would pass the comparison below.
    EXPECT_NE(loader_line, std::string::npos) << lines;
    EXPECT_NE(engine_line, std::string::npos) << lines;
    EXPECT_LT(loader_line, engine_line);
    // The template is looked up before the output file is opened, so a failed report leaves no
    // empty file behind.
    EXPECT_FALSE(std::filesystem::exists(dir_.file("report.txt")));
}

TEST_F(ReportingEngine, RenderContextHoldsDataLevelAndDatetime) {
    Reporting reporting(report_);
    CaptureStdout();
    // The template has one space before the filter, and percent pads "50.00%" to eight characters
    // by default, which gives the three spaces seen here.
    EXPECT_EQ(reporting.print_full_report(), "1970   50.00%");
    const core::Value context = core::json::parse(R"({"x": "source"})");
    EXPECT_THROW(reporting.print_predictor(context), core::ValueError);  // not a predictor context
    // The template sees the context as `data` and gets neither the level nor datetime, unlike the
    // other reports. The text is only returned, so it is absent from the captured output below.
    EXPECT_EQ(reporting.print_predictor_template(context), "[source] [False] [False]");
    // 0.25 with precision 0 is "25%", and width 5 counts the percent sign, so two spaces lead.
    EXPECT_EQ(reporting.print_template("wip"), "  25%|undefined");  // keyword arguments bind by name
    EXPECT_EQ(GetCapturedStdout(), "1970   50.00%\n  25%|undefined\n");
}

TEST_F(ReportingEngine, AFilterLeftOutFailsOnlyWhereItIsApplied) {
    // Leaving the filter out does not stop the engine from being built, and templates that name it
    // still load.
    Reporting::rebuild_engine(
        {.loader = std::make_shared<templating::DictLoader>(kTemplates), .missing_filters = {"percent"}});
    const Reporting reporting(report_);
    EXPECT_EQ(outcome([&] { return *reporting.print_template("full_report"); }),
              "!TemplateRuntimeError: No filter named 'percent' found.");
    CaptureStdout();
    // The document has no session.x, so the condition is false and the missing filter is never
    // called.
    EXPECT_EQ(reporting.print_template("test"), "ok");  // its percent is on a branch not taken
    GetCapturedStdout();
}

TEST_F(ReportingEngine, CompileTemplatesWritesOneFilePerTemplateByKey) {
    Reporting reporting;
    LogCapture log;
    CaptureStdout();
    reporting.compile_templates();
    const std::string progress = GetCapturedStdout();
    const std::string key = CompiledTemplateLoader::get_template_key("header.txt.jinja");
    // The file holds the template source unchanged, under its key in the current folder; no
    // document is needed for this.
    EXPECT_EQ(dir_.read(key), kTemplates.at("header.txt.jinja"));
    EXPECT_NE(progress.find("Compiled \"header.txt.jinja\" as " + key + "\n"), std::string::npos) << progress;
    EXPECT_NE(log.text().find("INFO:compiling templates\n"), std::string::npos);

    // The handle made earlier works on the rebuilt engine. This loader finds templates by key and
    // cannot list their names, so there is nothing to go through.
    Reporting::rebuild_engine({.loader = std::make_shared<CompiledTemplateLoader>()});
    EXPECT_EQ(outcome([&] {
                  reporting.compile_templates();
                  return std::string();
              }),
              "!TypeError: this loader cannot iterate over all templates");
}

}  // namespace
}  // namespace quvenor::reporting
