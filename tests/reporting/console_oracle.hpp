// Jinja2 rendering the console report templates (console_oracle.py), for tests that compare the
// report engine with it.
#pragma once

#include <string>
#include <tuple>
#include <vector>

#include "core/value.hpp"

namespace quvenor::reporting::testing {

// What Jinja2 renders of each (key, template name, document) in the time zone, by key: each
// template (one of `sources`, name -> text, or of the built-in template folder) with the document
// as `data` at verbosity 1, no line feed added, or "!Kind: message" when the rendering fails.
core::Value console_jinja2(const std::vector<std::tuple<std::string, std::string, core::Value>>& renders,
                           const std::string& zone = "UTC", const core::Value& sources = core::Value::dict());

}  // namespace quvenor::reporting::testing
