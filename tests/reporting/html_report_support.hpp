// What the HTML report's tests share: its fixtures, the report rendered by the engine or by the
// report generator, the parts of it that goldens hold, and Jinja2 rendering the same templates.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "core/process.hpp"
#include "core/value.hpp"

namespace quvenor::reporting::testing {

// tests/fixtures/html_report: run reports <fixture>.json, goldens <fixture>.<part>.html and the
// goldens of the static pages in static/. Goldens hold the placeholders of the build settings.
const std::filesystem::path& html_fixtures();

core::Value fixture(const std::string& name);

// The full fixture's run with `n` classes k00, k01, ...: three confusion matrices of n by n
// (most rows on the diagonal, some on the next class), the accuracy by class and the balance.
core::Value with_classes(std::size_t n);

// How often `piece` stands in `text`.
std::size_t count(const std::string& text, const std::string& piece);

// The report the engine renders from `document` ("!Kind: message" when it fails); prints nothing.
std::string render_report(const core::Value& document);

// `generate_report -i <file> -t html_report` with TZ=UTC.
core::process::Result generate_report(const std::string& input_file);

// A part of a report: "report" the whole text, "page3" the Detailed performance page up to the
// next page's comment, "parameters" the parameter table of the Summary page.
std::string report_part(const std::string& report, const std::string& part);

// One rendering by Jinja2: a template by name, or a template text, with a context.
struct OracleCase {
    std::string template_name;  // empty: `source`
    std::string source;
    core::Value context;
};
std::vector<std::string> jinja2_render(const std::vector<OracleCase>& cases);

}  // namespace quvenor::reporting::testing
