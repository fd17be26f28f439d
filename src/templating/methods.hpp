// The methods a template may call. Only these exist: other names fall to item lookup.
#pragma once

#include <functional>
#include <string>

#include "templating/object.hpp"

namespace quvenor::templating {

// The bound method `obj.name`, or nullopt when `obj` has no such method.
std::optional<Object> method_attribute(const Object& obj, std::string_view name);

// A built-in function or bound method.
class BuiltinFunction : public Callable {
public:
    using Body = std::function<Object(CallArgs&)>;
    // `owner` is the type the method belongs to ("dict"), empty for a plain function.
    BuiltinFunction(std::string name, std::string owner, Body body)
        : name_(std::move(name)), owner_(std::move(owner)), body_(std::move(body)) {}
    Object call(CallArgs args) const override { return body_(args); }
    std::string repr() const override;
    std::string type_name() const override { return "builtin_function_or_method"; }
    std::string type_repr() const override { return "builtin_function_or_method object"; }

private:
    std::string name_;
    std::string owner_;
    Body body_;
};

// TypeError unless the call passed no arguments: "dict.items() takes no arguments (1 given)" for the
// qualified name "dict.items".
void expect_no_arguments(const CallArgs& args, const std::string& qualified_name);

// str.format(*args, **kwargs) with Python's field grammar; `{0.x}` and `{0[1]}` are refused.
std::string format_text(std::string_view fmt, const CallArgs& args, bool escape_values);
// format(value, spec).
std::string format_value(const Object& v, std::string_view spec);

}  // namespace quvenor::templating
