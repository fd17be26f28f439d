/*
 * Finds a built-in template by hashing its name into a key and searching the store for that key.
 * load logs the attempt, scans store_ and passes the first match to make_builtin_template with the
 * plain name, so the hash appears only in keys and messages. With no match it logs the failure and
 * throws, and get_source throws on every call.
 */
#include "reporting/compiled_template_loader.hpp"

#include "core/digest.hpp"
#include "core/errors.hpp"
#include "core/log.hpp"
#include "core/pytext.hpp"
#include "reporting/builtin_template.hpp"
#include "templating/errors.hpp"

namespace quvenor::reporting {

std::string CompiledTemplateLoader::get_template_key(std::string_view name) {
    return "tmpl_" + core::digest::sha1_hex(name);
}

std::shared_ptr<const templating::Template> CompiledTemplateLoader::load(const templating::Environment& env,
                                                                         const std::string& name) const {
    std::string key = get_template_key(name);
    core::log::Logger& logger = core::log::get_logger("reporting.reporting");
    logger.debug("CompiledTemplateLoader: loading template " + name + " as " + key);
    // Linear scan in store order: of two entries with the same key, the first is used.
    for (const StoredTemplate& entry : store_) {
        if (entry.key == key) return make_builtin_template(env, name, entry.source);
    }
    // No template under the key: an error line with the failed lookup, then template not found.
    std::string message = name + " as " + key + " not found.";
    // The KeyError is only attached to the log record; the caller gets TemplateNotFound.
    core::KeyError lookup(core::py::repr_str(key));
    logger.log(core::log::ERROR, message, lookup);
    throw templating::TemplateNotFound(name, message);
}

std::string CompiledTemplateLoader::get_source(const std::string&) const {
    throw core::RuntimeError("CompiledTemplateLoader cannot provide access to the source");
}

}  // namespace quvenor::reporting
