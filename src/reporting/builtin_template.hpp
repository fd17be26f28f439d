// How the bytes of a built-in template become a template. The HTML report's static pages (the
// logo, the style sheet and the explainer pages) are text that renders exactly as it stands;
// every other template is parsed. In both, the addresses of the build settings first replace
// their placeholders ("@GLOSSARY_URL@" ...), so the store and the template folder hold the
// placeholders and a build names its own addresses.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "templating/environment.hpp"

namespace quvenor::reporting {

// The names of the static pages.
const std::vector<std::string>& static_pages();

// Placeholder -> the build setting's value, in a fixed order.
const std::vector<std::pair<std::string, std::string>>& template_settings();

// `source` with every placeholder of template_settings() replaced by its value.
std::string with_settings(std::string_view source);

// The template `name` of `env` made from its stored bytes.
std::shared_ptr<const templating::Template> make_builtin_template(const templating::Environment& env,
                                                                  const std::string& name, std::string_view source);

}  // namespace quvenor::reporting
