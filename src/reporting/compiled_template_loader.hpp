// Loads templates from a built-in store by key. It cannot list its templates and gives no
// access to their sources.
#pragma once

#include <span>
#include <string>

#include "reporting/template_store.hpp"
#include "templating/environment.hpp"

namespace quvenor::reporting {

class CompiledTemplateLoader : public templating::Loader {
public:
    explicit CompiledTemplateLoader(std::span<const StoredTemplate> store = builtin_templates()) : store_(store) {}

    // "tmpl_" followed by the 40 lower-case hex digits of the SHA-1 of the name's UTF-8 bytes.
    static std::string get_template_key(std::string_view name);

    // Writes the debug line "<label>loading template <name> as <key>" on `reporting.reporting`;
    // a missing entry writes an error line and raises TemplateNotFound "<name> as <key> not found.".
    std::shared_ptr<const templating::Template> load(const templating::Environment& env,
                                                     const std::string& name) const override;
    // RuntimeError: the store keeps no sources to hand out.
    std::string get_source(const std::string& name) const override;

private:
    std::span<const StoredTemplate> store_;
};

}  // namespace quvenor::reporting
