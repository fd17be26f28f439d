// The template engine: any text is parsed and, when it parses, rendered against a small context
// (numbers, texts, a list, a dict and a template to include or import); every failure must be one
// of the engine's errors, never a crash.
#include <map>
#include <memory>

#include "core/errors.hpp"
#include "fuzz_check.hpp"
#include "templating/environment.hpp"
#include "templating/loaders.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quvenor::templating;
    const Environment env(std::make_shared<DictLoader>(std::map<std::string, std::string>{
        {"t", std::string(quvenor::fuzz::text_of(data, size))},
        {"inc", "{% macro m(x) %}[{{ x }}]{% endmacro %}{{ n }}"}}));
    const Vars vars = {{"n", Object::integer(7)},
                       {"f", Object::number(2.5)},
                       {"s", Object::text("a,b <c>")},
                       {"xs", Object::list({Object::integer(1), Object::text("two"), Object::none()})},
                       {"d", Object::dict({{Object::text("k"), Object::integer(1)}, {Object::integer(2), Object::boolean(true)}})}};
    try {
        env.get_template("t")->render(vars);
    } catch (const quvenor::core::Error&) {
    }
    return 0;
}
