// Builds the statement tree of a template from its tokens, with Jinja's grammar and precedence.
#pragma once

#include <string>
#include <string_view>

#include "templating/ast.hpp"

namespace quvenor::templating {

// TemplateSyntaxError (with template name and line) for anything outside the grammar.
ast::Body parse_template(std::string_view source, const std::string& template_name);

}  // namespace quvenor::templating
