/*
 * Chooses by a build-time macro where the engine's environment gets its templates: from files
 * below template_dir() or from the compiled store.
 */
#include "reporting/template_loader.hpp"

#include "reporting/builtin_template.hpp"
#include "reporting/compiled_template_loader.hpp"
#include "templating/loaders.hpp"

namespace quvenor::reporting {

namespace {

// The template folder, read as the store's templates are made.
class TemplateFolderLoader : public templating::FileSystemLoader {
public:
    using FileSystemLoader::FileSystemLoader;
    // Only the reading is left to the base class; make_builtin_template() makes the template from
    // that text.
    std::shared_ptr<const templating::Template> load(const templating::Environment& env,
                                                     const std::string& name) const override {
        return make_builtin_template(env, name, get_source(name));
    }
};

}  // namespace

const std::string& template_dir() {
    static const std::string dir = QUVENOR_TEMPLATE_DIR;
    return dir;
}

std::shared_ptr<const templating::Loader> make_template_loader() {
    // An ordinary `if`, so both branches must compile in either kind of build.
    if (QUVENOR_TEMPLATES_FROM_SOURCE) return std::make_shared<TemplateFolderLoader>(template_dir());
    return std::make_shared<CompiledTemplateLoader>();
}

}  // namespace quvenor::reporting
