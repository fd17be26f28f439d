#include "reporting/template_loader.hpp"

#include "reporting/compiled_template_loader.hpp"
#include "templating/loaders.hpp"

namespace quvenor::reporting {

const std::string& template_dir() {
    static const std::string dir = QUVENOR_TEMPLATE_DIR;
    return dir;
}

std::shared_ptr<const templating::Loader> make_template_loader() {
    if (QUVENOR_TEMPLATES_FROM_SOURCE) return std::make_shared<templating::FileSystemLoader>(template_dir());
    return std::make_shared<CompiledTemplateLoader>();
}

}  // namespace quvenor::reporting
