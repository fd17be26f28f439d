// Behaviours that Jinja compiling from source cannot show, and the environment's own services.
#include <gtest/gtest.h>

#include <thread>

#include "core/errors.hpp"
#include "core/process.hpp"
#include "support/paths.hpp"
#include "support/temp_dir.hpp"
#include "templating/errors.hpp"
#include "templating/loaders.hpp"

namespace quvenor::templating {
namespace {

// Renders small templates held in memory or in a temporary folder and pins the output, the error
// texts and the nesting limits of the engine. The helper render builds a new Environment for its
// one template, so nothing set in one call reaches another, and failure goes through render to
// hand back the exception it raised. Tests that change filters, the finalizer, autoescaping or the
// loader build their own Environment and configure it before they render. The last test runs the
// built render_template program as a child process and judges its exit status and both output
// streams.
std::string render(const std::map<std::string, std::string>& sources, const std::string& name, const Vars& vars = {}) {
    Environment env(std::make_shared<DictLoader>(sources));
    return env.get_template(name)->render(vars);
}

// Returns the caught exception by value, so a test can check its message, kind and line after the
// Environment is gone. An exception of another type passes through uncaught and fails the test.
template <typename E>
E failure(const std::map<std::string, std::string>& sources, const std::string& name) {
    try {
        render(sources, name);
    } catch (const E& e) {
        return e;
    }
    // Reached when the template renders without an error, so an expected failure that does not
    // happen cannot pass unnoticed.
    throw std::runtime_error("no failure of the expected kind");
}

TEST(TemplateEnvironment, MissingFilterOrTestFailsOnlyWhereApplied) {
    // x is not set, so the branch is skipped, and the unknown filter and test inside it must not
    // be reported while parsing.
    EXPECT_EQ(render({{"t", "{% if x %}{{ 1|percent100 }}{{ 1 is odd }}{% endif %}ok"}}, "t"), "ok");
    auto e = failure<TemplateRuntimeError>({{"t", "a\n{% if true %}\n{{ 0.5|percent100 }}{% endif %}"}}, "t");
    EXPECT_STREQ(e.what(), "No filter named 'percent100' found.");
    EXPECT_EQ(e.kind(), "TemplateRuntimeError");
    EXPECT_EQ(e.template_name(), "t");
    EXPECT_EQ(e.lineno(), 3);
    // The tests defined and string exist and must succeed first, so the message has to name the
    // third one.
    auto t = failure<TemplateRuntimeError>({{"t", "{{ 1 is defined }}{{ 1 is string }}{{ 1 is odd }}"}}, "t");
    EXPECT_STREQ(t.what(), "No test named 'odd' found.");
}

TEST(TemplateEnvironment, FilterTableIsTheEnvironmentsCopy) {
    Environment env(std::make_shared<DictLoader>(std::map<std::string, std::string>{{"t", "{{ 2|twice }}"}}));
    env.filters()["twice"] = [](const Object& v, CallArgs&, const FilterContext&) {
        return Object::integer(v.int_value() * 2);
    };
    EXPECT_EQ(env.get_template("t")->render(Vars{}), "4");
    // Adding to one environment's table must leave the built-in table alone, and an environment
    // made afterwards must not know the filter either.
    EXPECT_EQ(builtin_filters().count("twice"), 0u);
    Environment fresh(std::make_shared<DictLoader>(std::map<std::string, std::string>{{"t", "{{ 2|twice }}"}}));
    EXPECT_THROW(fresh.get_template("t")->render(Vars{}), TemplateRuntimeError);
}

TEST(TemplateEnvironment, OnlyWhitelistedMethodsExist) {
    // A method that is not offered reads as undefined rather than raising: it prints as nothing
    // between the brackets and "is defined" gives False.
    EXPECT_EQ(render({{"t", "[{{ 'abc'.upper }}]{{ 'abc'.upper is defined }}{{ [1].append is defined }}"}}, "t"),
              "[]FalseFalse");
    core::Value d = core::Value::dict({{"x", 1}});
    // Both forms of field lookup inside a format string must be refused, even though d does hold
    // the key x.
    Environment env(std::make_shared<DictLoader>(std::map<std::string, std::string>{
        {"attr", "{{ '{0.x}'.format(d) }}"}, {"item", "{{ '{0[x]}'.format(d) }}"}}));
    Vars vars{{"d", Object::ref(d)}};
    EXPECT_THROW(env.get_template("attr")->render(vars), core::ValueError);
    EXPECT_THROW(env.get_template("item")->render(vars), core::ValueError);
}

TEST(TemplateEnvironment, IntResultsOutsideInt64RaiseOverflow) {
    // Each result is one past the largest int64: 2 ** 63 is 9223372036854775808. The last source
    // reaches the smallest int64 by subtracting 1, because its digits without the sign would not
    // fit, and then negates it.
    for (const char* src : {"{{ 2 ** 63 }}", "{{ 9223372036854775807 + 1 }}", "{{ -(-9223372036854775807 - 1) }}"}) {
        EXPECT_THROW(render({{"t", src}}, "t"), core::OverflowError) << src;
    }
}

TEST(TemplateEnvironment, SyntaxErrorsCarryTemplateAndLine) {
    auto e = failure<TemplateSyntaxError>({{"bad.txt", "ok\n\n{% for %}"}}, "bad.txt");
    EXPECT_EQ(e.kind(), "TemplateSyntaxError");
    EXPECT_EQ(e.template_name(), "bad.txt");
    EXPECT_EQ(e.lineno(), 3);
    // Jinja has statements by these names, but here they must be refused as syntax. The template
    // 'x' is not in the loader, so the extends case also shows that the refusal comes before any
    // lookup.
    for (const char* src : {"{% block a %}{% endblock %}", "{% extends 'x' %}", "{% do 1 %}",
                            "{% for x in y recursive %}{% endfor %}", "{% break %}"}) {
        EXPECT_THROW(render({{"t", src}}, "t"), TemplateSyntaxError) << src;
    }
}

// The string constructor can repeat a single character but not a longer piece such as " + 1". Zero
// times gives an empty string.
std::string repeated(const std::string& text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += text;
    return out;
}

TEST(TemplateEnvironment, EndlessRecursionAndDeepNestingAreTemplateErrors) {
    // Jinja2 raises RecursionError for all of these; the stack must never run out.
    for (const char* src : {"{% macro m() %}{{ m() }}{% endmacro %}{{ m() }}", "{% include 't' %}",
                            "{% import 't' as t %}",
                            "{% macro m() %}{% call m() %}{% endcall %}{{ caller() }}{% endmacro %}{% call m() %}{% endcall %}"}) {
        // These sources are short and well formed, so the limit is met while rendering and the
        // error is a runtime one. The deep sources below must fail as syntax errors instead.
        auto e = failure<TemplateRuntimeError>({{"t", src}}, "t");
        EXPECT_STREQ(e.what(), "macro calls, includes and imports are nested more than 200 deep") << src;
    }
    const int deep = 100000;
    // Brackets are not the only way to nest. In a chain such as 1 + 1 + 1 each operator takes
    // everything to its left as an operand, so a long flat line also makes a deep tree and must
    // meet the same limit.
    for (const std::string& src : {"{{ " + std::string(deep, '(') + "1" + std::string(deep, ')') + " }}",
                                   "{{ 1" + repeated(" + 1", deep) + " }}", "{{ x" + repeated("|string", deep) + " }}",
                                   "{{ " + repeated("not ", deep) + "1 }}", "{{ " + repeated("-", deep) + "1 }}",
                                   "{{ x" + repeated(".a", deep) + " }}",
                                   "{{ " + std::string(deep, '[') + std::string(deep, ']') + " }}", repeated("{% if 1 %}", deep),
                                   "{% for " + std::string(deep, '(') + "x" + std::string(deep, ')') + " in y %}{% endfor %}"}) {
        auto e = failure<TemplateSyntaxError>({{"t", src}}, "t");
        // The sources run to 100000 characters and more, so a failure message shows just the first
        // 20.
        EXPECT_STREQ(e.what(), "blocks and expressions are nested more than 200 deep") << src.substr(0, 20);
    }
    // As deep as Jinja2 itself goes still renders.
    EXPECT_EQ(render({{"t", "{{ " + std::string(60, '(') + "1" + std::string(60, ')') + " }}"}}, "t"), "1");
    // m(150) calls itself down to m(0), which makes 151 nested calls and stays below the limit of
    // 200.
    EXPECT_EQ(render({{"t", "{% macro m(n) %}{% if n %}{{ m(n - 1) }}{% else %}end{% endif %}{% endmacro %}{{ m(150) }}"}},
                     "t"),
              "end");
}

TEST(TemplateEnvironment, FinalizeIsChosenByTemplateName) {
    Environment env(std::make_shared<DictLoader>(std::map<std::string, std::string>{
        {"a.py", "{{ x }} {{ 'lit' }}"}, {"a.txt", "{{ x }}"}}));
    // The callback maps a template's name to the function applied to its printed values, and an
    // empty Finalizer leaves them as they are. In a.py the infinite x becomes float('inf') while
    // the text 'lit' passes unchanged; in a.txt x prints as inf.
    env.set_finalize([](std::string_view name) -> Finalizer {
        if (!name.ends_with(".py")) return {};
        return [](const Object& v) { return v.kind() == Object::Kind::Float ? Object::text("float('inf')") : v; };
    });
    Vars vars{{"x", Object::number(1.0 / 0.0)}};
    EXPECT_EQ(env.get_template("a.py")->render(vars), "float('inf') lit");
    EXPECT_EQ(env.get_template("a.txt")->render(vars), "inf");
}

// A loader whose "page.txt" is text as it stands; every other name is parsed.
class TextPageLoader : public DictLoader {
public:
    using DictLoader::DictLoader;
    // Overriding load rather than get_source lets the raw source bypass the parser, and an include
    // of page.txt takes the same route as a direct request.
    std::shared_ptr<const Template> load(const Environment& env, const std::string& name) const override {
        return name == "page.txt" ? env.from_text(get_source(name), name) : DictLoader::load(env, name);
    }
};

TEST(TemplateEnvironment, ATextTemplateRendersItsTextUnparsedWithItsFinalLineFeed) {
    // The text holds a variable, an if without a condition and a final line feed. Parsing would
    // replace the first, reject the second and drop the third, so getting the same bytes back
    // shows that none of it was parsed.
    const std::string text = "<p>{{ x }} {% if %} it&#39s</p>\n";
    Environment env(std::make_shared<TextPageLoader>(std::map<std::string, std::string>{
        {"page.txt", text}, {"a.html", "{% include 'page.txt' %}|{{ x }}"}, {"b.txt", "{% include 'page.txt' %}"}}));
    env.set_autoescape(select_autoescape({"html"}));
    const Vars vars{{"x", Object::text("<&>")}};
    EXPECT_EQ(env.get_template("page.txt")->render(vars), text);
    EXPECT_EQ(env.get_template("page.txt")->render(Vars{}), text);
    // Autoescaping is on for a.html, yet the included text arrives unescaped; just x is escaped,
    // from <&> to &lt;&amp;&gt;.
    EXPECT_EQ(env.get_template("a.html")->render(vars), text + "|&lt;&amp;&gt;");
    EXPECT_EQ(env.get_template("b.txt")->render(vars), text);
    EXPECT_EQ(env.from_text("")->render(vars), "");
}

TEST(TemplateEnvironment, FileSystemLoaderStaysInsideItsFolder) {
    testing::TempDir dir;
    dir.write("ok.txt", "caf\xc3\xa9 {{ 1 }}\n");
    std::filesystem::create_directory(dir.path() / "sub");
    dir.write("sub/in.txt", "x");
    Environment env(std::make_shared<FileSystemLoader>(dir.path()));
    // A parsed template loses its one final line feed, and the two bytes of the accented letter
    // come through unchanged.
    EXPECT_EQ(env.get_template("ok.txt")->render(Vars{}), "caf\xc3\xa9 1");
    EXPECT_EQ(env.get_template("sub/in.txt")->render(Vars{}), "x");
    // "sub/../ok.txt" would lead to a file inside the folder and is still refused, so the rule is
    // about the name and not about where it ends up. Refused and missing names give the same
    // error.
    for (const char* name : {"../x", "/etc/passwd", "sub/../ok.txt", "sub\\in.txt", "missing.txt"}) {
        EXPECT_THROW(env.get_template(name), TemplateNotFound) << name;
    }
    EXPECT_EQ(env.loader()->list_templates(), (std::vector<std::string>{"ok.txt", "sub/in.txt"}));
}

TEST(TemplateEnvironment, CompileTemplatesWritesEachUnderItsKey) {
    testing::TempDir out;
    Environment env(std::make_shared<DictLoader>(std::map<std::string, std::string>{{"a", "A{{ 1 }}"}, {"b", "B"}}));
    std::vector<std::string> log;
    env.compile_templates(out.path(), [](const std::string& n) { return "key_" + n; },
                          [&](const std::string& line) { log.push_back(line); });
    EXPECT_EQ(log, (std::vector<std::string>{"Compiled \"a\" as key_a", "Compiled \"b\" as key_b"}));
    // The file holds the template's source, not its rendered result, which would be "A1".
    EXPECT_EQ(out.read("key_a"), "A{{ 1 }}");
    EXPECT_EQ(out.read("key_b"), "B");
    // Templates are still parsed on the way out, so a broken one raises its syntax error here.
    Environment broken(std::make_shared<DictLoader>(std::map<std::string, std::string>{{"x", "{% if %}"}}));
    EXPECT_THROW(broken.compile_templates(out.path(), [](const std::string& n) { return n; }, {}), TemplateSyntaxError);
}

TEST(TemplateEnvironment, LoadedTemplatesRenderFromManyThreads) {
    Environment env(std::make_shared<DictLoader>(std::map<std::string, std::string>{
        {"t", "{% from 'lib' import m %}{% for i in range(50) %}{{ m(i) }}{% endfor %}"},
        {"lib", "{% macro m(v) %}<{{ v * 2 }}>{% endmacro %}"}}));
    std::string expected = env.get_template("t")->render(Vars{});
    std::vector<std::string> results(4);
    std::vector<std::thread> threads;
    // The vector has its final size before the threads start, so the references stay valid, and
    // each thread writes to its own slot. What they share is the Environment.
    for (auto& r : results) {
        threads.emplace_back([&env, &r] {
            for (int k = 0; k < 20; ++k) r = env.get_template("t")->render(Vars{});
        });
    }
    // The results may be read only after the joins, which order the threads' writes before the
    // comparison.
    for (auto& t : threads) t.join();
    for (const auto& r : results) EXPECT_EQ(r, expected);
}

TEST(TemplateRenderTool, StatusesAndOutput) {
    testing::TempDir dir;
    dir.write("t.txt", "{{ 1|nosuch }}");
    // 31536000 seconds are 365 days, which is the start of 1971 in UTC. Of the two final line
    // feeds one is dropped, so the output ends in one.
    dir.write("ok.html", "{{ name }}|{{ v }}|{{ datetime.fromtimestamp(31536000).strftime('%Y') }}\n\n");
    dir.write("c.json", "{\"name\": \"<b>\", \"v\": NaN}");
    const std::string tool = quvenor::testing::build_dir() + "/render_template";
    core::process::Options opts;
    opts.cwd = dir.path().string();
    auto bad = core::process::run({tool, "t.txt"}, opts);
    EXPECT_EQ(bad.exit_status, 1);
    EXPECT_EQ(bad.err, "TemplateRuntimeError: No filter named 'nosuch' found.\n");
    EXPECT_EQ(bad.out, "");
    auto ok = core::process::run({tool, "--dir", dir.path().string(), "-c", dir.file("c.json"), "ok.html"});
    EXPECT_EQ(ok.exit_status, 0) << ok.err;
    EXPECT_EQ(ok.out, "&lt;b&gt;|nan|1971\n");
    // Without a template name the status is 2, which keeps wrong usage apart from a template's
    // failure, status 1.
    EXPECT_EQ(core::process::run({tool}, opts).exit_status, 2);
    dir.write("deep.txt", "{{ " + std::string(100000, '(') + "1" + std::string(100000, ')') + " }}");
    auto deep = core::process::run({tool, "deep.txt"}, opts);
    EXPECT_EQ(deep.exit_status, 1);
    EXPECT_EQ(deep.err, "TemplateSyntaxError: blocks and expressions are nested more than 200 deep\n");
    auto missing = core::process::run({tool, "../t.txt"}, opts);
    EXPECT_EQ(missing.exit_status, 1);
    EXPECT_EQ(missing.err, "TemplateNotFound: ../t.txt\n");
}

}  // namespace
}  // namespace quvenor::templating
