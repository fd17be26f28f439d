// Differential tests: every corpus case and a seeded round of random expressions must render
// to the same bytes, or fail with the same kind and message, as Jinja2 does.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "core/errors.hpp"
#include "core/json.hpp"
#include "core/pytext.hpp"
#include "support/paths.hpp"
#include "support/python_oracle.hpp"
#include "templating/errors.hpp"
#include "templating/loaders.hpp"

namespace quvenor::testing {

namespace {

// One mismatch, described for the failure message.
struct OracleMismatch {
    // The corpus file and the case name, joined as "file: name".
    std::string where;
    std::string expected;
    std::string actual;
};


using namespace quvenor::templating;

// An expected result holds either "out" or an "error" pair of kind and message. The "out " prefix
// keeps rendered text that looks like an error from matching one, and repr makes white space
// visible in the report.
std::string describe_result(const core::Value& expect) {
    if (expect.contains("out")) return "out " + core::py::repr(expect["out"]);
    return expect["error"][0].as_str() + ": " + expect["error"][1].as_str();
}

// Gives our result in the same form as describe_result, so the two can be compared as plain
// strings.
std::string render_case(const core::Value& c) {
    std::map<std::string, std::string> sources;
    for (const auto& [k, v] : c["templates"].as_dict()) sources[k.as_str()] = v.as_str();
    Environment env(std::make_shared<DictLoader>(std::move(sources)));
    env.set_autoescape(select_autoescape({"html", "xml"}));
    Vars vars;
    for (const auto& [k, v] : c["context"].as_dict()) vars[k.as_str()] = Object::ref(v);
    // Set after the case's own variables, so it replaces a context entry of the same name.
    vars["datetime"] = Object::datetime_class();
    try {
        return "out " + core::py::repr(core::Value(env.get_template(c["main"].as_str())->render(vars)));
    } catch (const TemplateSyntaxError& e) {
        // Handlers are tried in order, so this one must stay ahead of the general one, which would
        // add the message. The wording of syntax errors is not compared.
        return e.kind() + ": (syntax)";
    } catch (const core::Error& e) {
        return e.kind() + ": " + e.what();
    }
}

std::vector<OracleMismatch> run_oracle_cases(const std::vector<std::string>& arguments, std::size_t& case_count) {
    // Fixes the time zone before anything renders, so dates do not depend on the machine; tzset
    // makes the C library read the new value.
    setenv("TZ", "UTC", 1);
    tzset();
    // Builds a short program that sets sys.argv and runs oracle.py as the main script. Arguments
    // go in through repr_str, so a quote or backslash in a path cannot break the Python source.
    std::string script = "import runpy, sys\nsys.argv = ['oracle.py'";
    for (const auto& a : arguments) script += ", " + core::py::repr_str(a);
    script += "]\nrunpy.run_path(" +
              core::py::repr_str(quvenor::testing::source_dir() + "/tests/templating/oracle.py") +
              ", run_name='__main__')\n";
    core::Value cases = core::json::parse(python(script));
    std::vector<OracleMismatch> mismatches;
    case_count = cases.size();
    for (const core::Value& c : cases.as_list()) {
        const core::Value& expect = c["expect"];
        std::string expected = describe_result(expect);
        if (expect.contains("error")) {
            const std::string& kind = expect["error"][0].as_str();
            // Just the message is dropped; the kind must still be the same on both sides.
            if (kind == "TemplateSyntaxError" || kind == "TemplateAssertionError") expected = kind + ": (syntax)";
        }
        std::string actual = render_case(c);
        // The two exemptions below look at our answer alone, so such a case is passed over
        // whatever Jinja gave. It still counts in case_count.
        if (actual == expected) continue;
        // Python's integers have no bound; ours stop at int64 on purpose.
        if (actual == "OverflowError: int too large to convert to int64") continue;
        // Nor do we have complex numbers.
        if (actual == "ValueError: complex results are not supported") continue;
        mismatches.push_back({c["file"].as_str() + ": " + c["name"].as_str(), expected, actual});
    }
    return mismatches;
}


// The minimum keeps an empty or shortened set of cases from passing merely because it has no
// mismatches.
void expect_no_mismatch(const std::vector<std::string>& arguments, std::size_t minimum_cases) {
    std::size_t count = 0;
    auto mismatches = run_oracle_cases(arguments, count);
    EXPECT_GE(count, minimum_cases);
    for (const auto& m : mismatches) {
        ADD_FAILURE() << m.where << "\n  jinja:  " << m.expected << "\n  ours:   " << m.actual;
    }
}

TEST(TemplateOracle, CorpusMatchesJinja) {
    expect_no_mismatch({"corpus", quvenor::testing::source_dir() + "/tests/templating/corpus"},
                       100);
}

TEST(TemplateOracle, RandomExpressionsMatchJinja) { expect_no_mismatch({"random", "20240601", "3000"}, 3000); }

}  // namespace
}  // namespace quvenor::testing
