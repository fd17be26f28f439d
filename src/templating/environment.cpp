/*
 * Loads, caches and renders templates. An Environment looks a name up in its cache and otherwise
 * asks its Loader, whose default path runs from the source text through the parser to a Template.
 * A Template takes its autoescape and finalize settings from the environment when it is built, and
 * renders by running a Renderer over a fresh top scope. It keeps a bare pointer to the
 * environment, which therefore has to outlive it. The cache and each template's shared module have
 * a mutex of their own.
 */
#include "templating/environment.hpp"

#include <algorithm>
#include <fstream>

#include "core/errors.hpp"
#include "core/pytext.hpp"
#include "templating/errors.hpp"
#include "templating/builtins.hpp"
#include "templating/evaluator.hpp"
#include "templating/parser.hpp"

namespace quvenor::templating {

AutoescapePolicy select_autoescape(std::vector<std::string> extensions) {
    for (auto& e : extensions) {
        std::transform(e.begin(), e.end(), e.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        // The dot makes the match cover a whole extension: "HTML" becomes ".html", which fits
        // "Page.HTML" but not "page.xhtml".
        e.insert(e.begin(), '.');
    }
    return [extensions](std::string_view name) {
        std::string lower(name);
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        for (const auto& e : extensions) {
            // The size is compared first because the unsigned subtraction would wrap around for a
            // name shorter than the extension.
            if (lower.size() >= e.size() && lower.compare(lower.size() - e.size(), e.size(), e) == 0) return true;
        }
        return false;
    };
}

// A loader overrides either this or load(). One that replaces just load() serves get_template, but
// compile_templates also needs list_templates and this method.
std::string Loader::get_source(const std::string& name) const { throw TemplateNotFound(name); }

std::shared_ptr<const Template> Loader::load(const Environment& env, const std::string& name) const {
    return env.from_string(get_source(name), name);
}

std::vector<std::string> Loader::list_templates() const {
    throw core::TypeError("this loader cannot iterate over all templates");
}

Environment::Environment(std::shared_ptr<const Loader> loader)
    : loader_(std::move(loader)), filters_(builtin_filters()), tests_(builtin_tests()) {
    globals_["range"] = builtin_range();
}

std::shared_ptr<const Template> Environment::get_template(const std::string& name) const {
    {
        std::lock_guard lock(cache_mutex_);
        auto it = cache_.find(name);
        if (it != cache_.end()) return it->second;
    }
    if (!loader_) throw TemplateNotFound(name);
    // Loading runs unlocked: a template's loader may itself be busy with includes.
    std::shared_ptr<const Template> t = loader_->load(*this, name);
    std::lock_guard lock(cache_mutex_);
    // Two threads may have loaded the same name at once. emplace keeps the entry that came first,
    // and returning it->second hands both callers that one template. A failed load throws before
    // this point, so it is not cached and the next call tries again.
    auto [it, inserted] = cache_.emplace(name, std::move(t));
    return it->second;
}

std::shared_ptr<const Template> Environment::select_template(const std::vector<std::string>& names) const {
    for (const auto& n : names) {
        try {
            return get_template(n);
        } catch (const TemplateNotFound&) {
        }
    }
    std::string listed;
    for (const auto& n : names) listed += (listed.empty() ? "" : ", ") + n;
    throw TemplatesNotFound(names.empty() ? "" : names.front(),
                            names.empty() ? "Tried to select from an empty list of templates."
                                          : "none of the templates given were found: " + listed);
}

std::shared_ptr<const Template> Environment::from_string(std::string_view source, const std::string& name) const {
    return std::make_shared<const Template>(*this, name, parse_template(source, name));
}

std::shared_ptr<const Template> Environment::from_text(std::string_view text, const std::string& name) const {
    auto output = std::make_unique<ast::Output>(1);
    // A piece with a null expression is literal text. The parser is bypassed, so `{{ x }}` in the
    // text comes out unchanged.
    output->pieces.push_back({std::string(text), nullptr});
    ast::Body body;
    body.push_back(std::move(output));
    return std::make_shared<const Template>(*this, name, std::move(body));
}

void Environment::compile_templates(const std::filesystem::path& target,
                                    const std::function<std::string(const std::string&)>& key_of,
                                    const std::function<void(const std::string&)>& log) const {
    if (!loader_) throw core::TypeError("no loader for this environment specified");
    for (const std::string& name : loader_->list_templates()) {
        std::string source = loader_->get_source(name);
        // Called for its errors, with the result discarded: a template that does not parse throws
        // before its file is written. Files of templates handled earlier stay in place.
        parse_template(source, name);
        std::string key = key_of(name);
        std::filesystem::path file = target / key;
        // Written under a temporary name in the same directory and then renamed, so the final name
        // does not appear with half its content. The directory has to exist already, as ofstream
        // creates none.
        std::filesystem::path part = target / (key + ".part");
        {
            std::ofstream os(part, std::ios::binary | std::ios::trunc);
            os << source;
            // Also catches a failed open, which leaves the stream in a failed state. The block
            // around it closes the file before the rename.
            if (!os.flush()) core::OSError::raise(errno, part.string());
        }
        std::filesystem::rename(part, file);
        if (log) log("Compiled \"" + name + "\" as " + key);
    }
}

// The settings are looked up with name_ because the parameter has been moved from by then. This
// depends on name_ being declared before them in the class, since members are initialised in that
// order.
Template::Template(const Environment& env, std::string name, ast::Body body)
    : env_(&env), name_(std::move(name)), body_(std::move(body)), autoescape_(env.autoescape_for(name_)),
      finalize_(env.finalizer_for(name_)) {}

std::string Template::render(const Vars& vars) const {
    auto top = std::make_shared<Scope>();
    top->root = std::make_shared<const Vars>(vars);
    std::string out;
    // Reserves the length of the previous output to save reallocations. The value is just a guess,
    // so relaxed ordering is enough, and a stale one costs no more than some copying.
    out.reserve(size_hint_.load(std::memory_order_relaxed));
    Renderer(*this).run(top, out);
    size_hint_.store(out.size(), std::memory_order_relaxed);
    return out;
}

std::string Template::render(const core::Dict& vars) const {
    Vars names;
    for (const auto& [k, v] : vars) names[std::string(k.as_str())] = Object::ref(v);
    return render(names);
}

std::shared_ptr<const Module> Template::make_module(const Vars& vars) const {
    auto top = std::make_shared<Scope>();
    top->root = std::make_shared<const Vars>(vars);
    auto module = std::make_shared<Module>();
    module->template_name = name_;
    Renderer(*this).run(top, module->body);
    for (const auto& n : top->exported) {
        // An exported name without a value in the top scope is skipped; the others keep their
        // order in `exported`.
        if (Object* v = top->find_local(n)) module->exports.emplace_back(n, *v);
    }
    // Shares ownership of the scope, so its variables live on after the render for as long as the
    // module does.
    module->names = top;
    return module;
}

std::shared_ptr<const Module> Template::module() const {
    std::lock_guard lock(module_mutex_);
    // Rendered once, without variables, and then shared. The lock is held during the render, so
    // other callers wait for the result instead of repeating the work; if the render throws,
    // module_ stays null and the next call tries again.
    if (!module_) module_ = make_module(Vars{});
    return module_;
}

}  // namespace quvenor::templating
