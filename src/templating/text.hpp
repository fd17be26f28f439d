// Text forms of run-time values: Python's str and repr, type names, and HTML escaping.
#pragma once

#include <string>
#include <string_view>

#include "templating/object.hpp"

namespace quvenor::templating {

// str(x) and repr(x) as Python prints them; Undefined prints as "".
std::string to_str(const Object& v);
void append_str(std::string& out, const Object& v);
std::string to_repr(const Object& v);

// type(x).__name__ ("int", "Undefined", "Macro", ...).
std::string type_name(const Object& v);
// The owner text of undefined messages: "dict object", "None", "markupsafe.Markup object".
std::string type_repr(const Object& v);

// markupsafe's escaping: & < > " ' as &amp; &lt; &gt; &#34; &#39;.
void append_escaped(std::string& out, std::string_view s);
std::string escape_text(std::string_view s);
// escape(x): Markup stays as it is, anything else becomes escaped Markup of its str.
Object escape(const Object& v);
// The text a value contributes to autoescaped output.
void append_markup(std::string& out, const Object& v);

}  // namespace quvenor::templating
