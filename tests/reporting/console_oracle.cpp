/*
 * Renders console templates with real Jinja2 by packing the zone, extra template sources and
 * documents into one JSON request and piping it to console_oracle.py, whose '-' argument stands
 * where the golden test passes a reports folder. One Python process serves the whole batch, and
 * its JSON output is returned parsed.
 */
#include "console_oracle.hpp"

#include "core/json.hpp"
#include "core/pytext.hpp"
#include "support/paths.hpp"
#include "support/python_oracle.hpp"

namespace quvenor::reporting::testing {

using core::Value;

Value console_jinja2(const std::vector<std::tuple<std::string, std::string, Value>>& renders, const std::string& zone,
                     const Value& sources) {
    Value request = Value::dict({{"zone", zone}, {"sources", sources}, {"renders", Value::dict()}});
    // Keys must differ, as a repeated one would replace the earlier request.
    for (const auto& [key, name, document] : renders)
        request["renders"][key.c_str()] = Value::dict({{"template", name}, {"data", document}});
    const std::string script =
        "import runpy, sys\nsys.argv = ['console_oracle.py', " +
        core::py::repr_str(quvenor::testing::source_dir() + "/src/reporting/templates") +
        ", '-']\nrunpy.run_path(" +
        core::py::repr_str(quvenor::testing::source_dir() + "/tests/reporting/console_oracle.py") +
        ", run_name='__main__')\n";
    return core::json::parse(quvenor::testing::python(script, core::json::dumps(request)));
}

}  // namespace quvenor::reporting::testing
