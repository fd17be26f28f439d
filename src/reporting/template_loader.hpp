// Where the report engine's templates come from: the built-in store, or in a development
// build (QUVENOR_TEMPLATES_FROM_SOURCE) the template folder of the source tree.
#pragma once

#include <memory>
#include <string>

#include "templating/environment.hpp"

namespace quvenor::reporting {

// The absolute path of the source tree's src/reporting/templates.
const std::string& template_dir();

// A CompiledTemplateLoader, or a FileSystemLoader over template_dir() in a development build.
std::shared_ptr<const templating::Loader> make_template_loader();

}  // namespace quvenor::reporting
