// Template language: rendering a predictor-shaped template over large texts, a console-section
// shaped template with loops and filters, and parsing the largest stored template.
#include <benchmark/benchmark.h>

#include <string>

#include "reporting/template_store.hpp"
#include "templating/loaders.hpp"
#include "templating/parser.hpp"

namespace {

using namespace quvenor;

// About 1500 lines of program text with 40 insertions (four of them the tree texts) and 30 if/elif tests.
std::string predictor_shaped_source() {
    std::string s;
    // Each block gives 7 lines of tests and branches, 3 limits and 140 filler lines, so ten blocks
    // and the 4 tree lines make 1504 lines of source.
    for (int block = 0; block < 10; ++block) {
        // Under predictor_context only block 9 matches the kind test. The count test, 3 > block,
        // holds for blocks 0 to 2 and fails for 3 to 8, so the blocks between them exercise both
        // matching and falling through.
        s += "{% if data.kind == 'k" + std::to_string(block) + "' %}\n";
        s += "MODEL = '" + std::to_string(block) + "'\n";
        s += "{% elif data.flags.f" + std::to_string(block) + " %}\n";
        s += "MODEL = None\n";
        s += "{% elif data.count > " + std::to_string(block) + " %}\n";
        s += "MODEL = {{ data.count }}\n";
        s += "{% endif %}\n";
        for (int k = 0; k < 3; ++k) s += "LIMIT_" + std::to_string(k) + " = {{ data.count * " + std::to_string(k) + " }}\n";
        for (int line = 0; line < 140; ++line) {
            // The remainder keeps the row index between 0 and 16.
            s += "    value_" + std::to_string(line) + " = compute(row[" + std::to_string(line % 17) +
                 "], weights, bias)  # generated\n";
        }
    }
    for (int k = 0; k < 4; ++k) s += "TREE_" + std::to_string(k) + " = {{ data.tree" + std::to_string(k) + " }}\n";
    return s;
}

// The keys must match the names that predictor_shaped_source reads under data: kind, count, flags
// and tree0 to tree3. The tree texts make up nearly all of the output, so tree_bytes sets its
// size.
core::Value predictor_context(std::size_t tree_bytes) {
    core::Dict data;
    data.set("kind", "k9");
    data.set("count", 3);
    data.set("flags", core::Value::dict({{"f1", false}}));
    for (int k = 0; k < 4; ++k) data.set("tree" + std::to_string(k), std::string(tree_bytes, 'x'));
    return core::Value::dict({{"data", core::Value(std::move(data))}});
}

// Four tree texts of 10 MB each: the render is bound by writing its 40 MB of output.
void BM_TemplatePredictorShapedRender(benchmark::State& state) {
    templating::Environment env(std::make_shared<templating::DictLoader>(
        std::map<std::string, std::string>{{"predictor.jinja", predictor_shaped_source()}}));
    // Fetched ahead of the loop, so that only rendering is timed.
    auto t = env.get_template("predictor.jinja");
    core::Value ctx = predictor_context(10'000'000);
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::string out = t->render(ctx.as_dict());
        // Counts the bytes really rendered, so the reported throughput does not rest on an assumed
        // output size.
        bytes += out.size();
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_TemplatePredictorShapedRender)->Unit(benchmark::kMillisecond);

// The floor of the render above: the same bytes appended to a fresh, reserved text.
void BM_TemplatePredictorOutputFloor(benchmark::State& state) {
    core::Value ctx = predictor_context(10'000'000);
    const core::Value& data = ctx["data"];
    // The unrendered source, tags included, stands for the text around the trees. It is under 100
    // KB, so its difference from the rendered lines hardly counts beside 40 MB.
    std::string lines = predictor_shaped_source();
    for (auto _ : state) {
        std::string out;
        // Room for the lines and 4 x 10,000,000 tree bytes, so no append has to reallocate and
        // copy. The allocation itself is timed, as the text is fresh in each iteration.
        out.reserve(lines.size() + 40'000'000);
        out += lines;
        for (int k = 0; k < 4; ++k) out += data["tree" + std::to_string(k)].as_str();
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_TemplatePredictorOutputFloor)->Unit(benchmark::kMillisecond);

// All visible output sits behind the test that sm is defined, so console_context has to supply
// data.session.system_meter or the benchmark would time an almost empty render. For row 0 the
// comma-joined cells have length 19, ten digits and nine commas; for the later rows it is 29.
const char* const kConsoleSection = R"({% from 'macros.jinja' import bold %}{% set sm = data.session.system_meter %}
{% if sm is defined %}{% call bold() %}Predictor:{% endcall %}
{% for row in sm.rows %}{{ row.name|truncate(12) }} {% for cell in row.cells %}{{ cell|int }}{% if not loop.last %}|{% endif %}{% endfor %} {{ row.cells|length }} {{ row.cells|join(',')|length }}
{% endfor %}{{ sm.rows|length }} rows, {{ sm.labels|join(', ') }} {{ sm.labels|list|length }} {{ 'done'|e }}
{% endif %})";

core::Value console_context() {
    core::List rows;
    for (int r = 0; r < 10; ++r) {
        core::List cells;
        // Cells run from 0 to 99 over the table; row 3 holds 30 to 39.
        for (int c = 0; c < 10; ++c) cells.emplace_back(r * 10 + c);
        // Each name has 25 characters, well over the 12 the template allows, so truncate has real
        // cutting to do.
        rows.push_back(core::Value::dict({{"name", "row number " + std::to_string(r) + " of the table"},
                                          {"cells", core::Value(std::move(cells))}}));
    }
    core::Value sm = core::Value::dict({{"rows", core::Value(std::move(rows))},
                                        {"labels", core::Value::list({"a", "b", "c"})}});
    return core::Value::dict({{"data", core::Value::dict({{"session", core::Value::dict({{"system_meter", sm}})}})}});
}

// 10 x 10 loops with about 40 filter calls per render, the template loaded once.
void BM_TemplateConsoleSectionRender(benchmark::State& state) {
    // Both templates share one loader because the section imports the macro by the name
    // macros.jinja. The macro wraps its caller's text in the terminal codes for bold and reset.
    templating::Environment env(std::make_shared<templating::DictLoader>(std::map<std::string, std::string>{
        {"section.txt.jinja", kConsoleSection},
        {"macros.jinja", "{% macro bold() -%}\x1b[01;1m{{ caller() }}\x1b[0m{%- endmacro %}"}}));
    core::Value ctx = console_context();
    // One untimed render comes first, so that loading the section and importing its macro is not
    // charged to the first iteration.
    env.get_template("section.txt.jinja")->render(ctx.as_dict());
    for (auto _ : state) {
        std::string out = env.get_template("section.txt.jinja")->render(ctx.as_dict());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TemplateConsoleSectionRender);

// The largest stored template; the predictor-shaped text stands in while the store is empty.
void BM_TemplateParseLargestStored(benchmark::State& state) {
    std::string source = predictor_shaped_source();
    std::string name = "predictor-shaped stand-in";
    std::size_t largest = 0;
    for (const auto& t : reporting::builtin_templates()) {
        if (t.source.size() > largest) {
            largest = t.source.size();
            source = std::string(t.source);
            name = std::string(t.name);
        }
    }
    // The label tells which text was parsed, since times for different templates cannot be
    // compared.
    state.SetLabel(name);
    for (auto _ : state) {
        // Calls the parser directly, without an environment or loader, so each iteration parses
        // the full text again.
        auto body = templating::parse_template(source, name);
        benchmark::DoNotOptimize(body.data());
    }
}
BENCHMARK(BM_TemplateParseLargestStored)->Unit(benchmark::kMillisecond);

}  // namespace
