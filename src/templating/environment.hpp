// The template environment: loader, escape and finalize policies, filter and test tables,
// globals and the cache of parsed templates. Templates are parsed once per environment;
// a loaded template is immutable and may be rendered from any thread.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "templating/ast.hpp"
#include "templating/object.hpp"

namespace quvenor::templating {

class Environment;
class Template;

// What a filter or test sees besides its arguments.
struct FilterContext {
    const Environment& env;
    bool autoescape;
};

using Filter = std::function<Object(const Object& value, CallArgs& args, const FilterContext& ctx)>;
using Test = std::function<bool(const Object& value, CallArgs& args, const FilterContext& ctx)>;
using FilterTable = std::map<std::string, Filter, std::less<>>;
using TestTable = std::map<std::string, Test, std::less<>>;
// The names a rendering sees.
using Vars = std::map<std::string, Object, std::less<>>;
// Applied to each {{ }} value before its text is made.
using Finalizer = std::function<Object(const Object&)>;
using AutoescapePolicy = std::function<bool(std::string_view template_name)>;
using FinalizePolicy = std::function<Finalizer(std::string_view template_name)>;

// The language's own filters and tests, which every environment starts with.
const FilterTable& builtin_filters();
const TestTable& builtin_tests();

// Escaping for names ending in "." + one of the extensions, compared without regard to case.
AutoescapePolicy select_autoescape(std::vector<std::string> extensions);

// Finds template sources by name.
class Loader {
public:
    virtual ~Loader() = default;
    // The source of a template; TemplateNotFound when there is none.
    virtual std::string get_source(const std::string& name) const;
    // A template of `env`; by default parsed from get_source().
    virtual std::shared_ptr<const Template> load(const Environment& env, const std::string& name) const;
    // Every template name; TypeError "this loader cannot iterate over all templates" by default.
    virtual std::vector<std::string> list_templates() const;
};

class Environment {
public:
    explicit Environment(std::shared_ptr<const Loader> loader = nullptr);
    Environment(const Environment&) = delete;
    Environment& operator=(const Environment&) = delete;

    // Settings; change them before the first template is loaded.
    void set_autoescape(AutoescapePolicy policy) { autoescape_ = std::move(policy); }
    void set_finalize(FinalizePolicy policy) { finalize_ = std::move(policy); }
    FilterTable& filters() { return filters_; }
    const FilterTable& filters() const { return filters_; }
    TestTable& tests() { return tests_; }
    const TestTable& tests() const { return tests_; }
    Vars& globals() { return globals_; }
    const Vars& globals() const { return globals_; }
    const Loader* loader() const { return loader_.get(); }

    // The named template, loaded through the loader on first use and cached.
    std::shared_ptr<const Template> get_template(const std::string& name) const;
    // The first of the names that exists (TemplateNotFound naming them all otherwise).
    std::shared_ptr<const Template> select_template(const std::vector<std::string>& names) const;
    // A template parsed from text, bound to this environment and not cached.
    std::shared_ptr<const Template> from_string(std::string_view source, const std::string& name = "") const;
    // A template whose output is `text` exactly as it stands, whatever the context: nothing in
    // it is parsed, and a final line feed stays.
    std::shared_ptr<const Template> from_text(std::string_view text, const std::string& name = "") const;

    // Parses every template the loader lists and writes its source to `target`/<key>, where the
    // key comes from `key_of`; logs `Compiled "<name>" as <key>` for each.
    void compile_templates(const std::filesystem::path& target, const std::function<std::string(const std::string&)>& key_of,
                           const std::function<void(const std::string&)>& log) const;

    bool autoescape_for(std::string_view name) const { return autoescape_ && autoescape_(name); }
    Finalizer finalizer_for(std::string_view name) const { return finalize_ ? finalize_(name) : Finalizer(); }

private:
    std::shared_ptr<const Loader> loader_;
    AutoescapePolicy autoescape_;
    FinalizePolicy finalize_;
    FilterTable filters_;
    TestTable tests_;
    Vars globals_;
    mutable std::mutex cache_mutex_;
    mutable std::map<std::string, std::shared_ptr<const Template>, std::less<>> cache_;
};

class Template {
public:
    Template(const Environment& env, std::string name, ast::Body body);

    // Renders with the given names (Objects refer to the caller's documents; keep them alive).
    std::string render(const Vars& vars) const;
    // Renders with the members of a document as names, by reference.
    std::string render(const core::Dict& vars) const;

    const std::string& name() const noexcept { return name_; }
    const Environment& environment() const noexcept { return *env_; }
    const ast::Body& body() const noexcept { return body_; }
    bool autoescape() const noexcept { return autoescape_; }
    const Finalizer& finalizer() const noexcept { return finalize_; }

    // The template as a module without context: built once, then shared.
    std::shared_ptr<const Module> module() const;
    // A fresh module that sees `vars`.
    std::shared_ptr<const Module> make_module(const Vars& vars) const;

private:
    const Environment* env_;
    std::string name_;
    ast::Body body_;
    bool autoescape_;
    Finalizer finalize_;
    // Recursive: a template that imports itself recurses until the render depth stops it.
    mutable std::recursive_mutex module_mutex_;
    mutable std::shared_ptr<const Module> module_;
    // The size of the last rendering: the next one reserves it and so copies its output once.
    mutable std::atomic<std::size_t> size_hint_{0};
};

}  // namespace quvenor::templating
