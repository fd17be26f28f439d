/*
 * Runs a macro call: binds the arguments to the parameters, renders the body in a new scope and
 * returns the text as an object. Surplus arguments go to varargs or kwargs if the macro uses them
 * and raise TypeError if not. These checks come before any default is evaluated or any of the body
 * is rendered.
 */
#include "templating/macro.hpp"

#include "core/errors.hpp"
#include "core/pytext.hpp"
#include "templating/errors.hpp"

namespace quvenor::templating {

std::string MacroObject::repr() const { return "<Macro " + core::py::repr_str(name_) + ">"; }

Object MacroObject::call(CallArgs args) const {
    // Holding the locked pointer keeps the defining scope alive until the call returns.
    std::shared_ptr<Scope> closure = closure_.lock();
    if (!closure) throw TemplateRuntimeError("macro '" + name_ + "' was called after its template finished");
    const auto& params = signature_.params;
    std::size_t n = params.size();
    std::vector<std::optional<Object>> values(n);
    for (std::size_t i = 0; i < n && i < args.positional.size(); ++i) values[i] = args.positional[i];
    // Keywords are taken only for parameters that the positional arguments did not reach. When
    // m(a) is called as m(1, a=2), the second `a` stays in args.keywords and ends up in kwargs or
    // in the error below.
    for (std::size_t i = args.positional.size(); i < n; ++i) values[i] = args.take(params[i].name);
    Object caller;
    if (signature_.uses_caller) {
        auto c = args.take("caller");
        caller = c ? *c : Object::undefined_hint("No caller defined");
    }
    Object kwargs;
    if (signature_.uses_kwargs) {
        std::vector<std::pair<Object, Object>> items;
        for (auto& [k, v] : args.keywords) items.emplace_back(Object::text(k), std::move(v));
        kwargs = Object::dict(std::move(items));
    } else if (!args.keywords.empty()) {
        for (const auto& kw : args.keywords) {
            if (kw.first == "caller") {
                throw core::TypeError("macro " + core::py::repr_str(name_) +
                                      " was invoked with two values for the special caller argument. This is most "
                                      "likely a bug.");
            }
        }
        throw core::TypeError("macro " + core::py::repr_str(name_) + " takes no keyword argument " +
                              core::py::repr_str(args.keywords.front().first));
    }
    Object varargs;
    if (signature_.uses_varargs) {
        ObjectList rest;
        for (std::size_t i = n; i < args.positional.size(); ++i) rest.push_back(args.positional[i]);
        varargs = Object::tuple(std::move(rest));
    } else if (args.positional.size() > n) {
        throw core::TypeError("macro " + core::py::repr_str(name_) + " takes not more than " + std::to_string(n) +
                              " argument(s)");
    }

    const RenderDepth depth;
    Renderer renderer(tmpl_);
    Frame frame{std::make_shared<Scope>(Scope{closure, nullptr, {}, {}, {}}), autoescape_, false};
    // Room for the parameters plus varargs, kwargs and caller.
    frame.scope->names.reserve(n + 3);
    for (std::size_t i = 0; i < n; ++i) {
        Object v;
        if (values[i]) {
            v = std::move(*values[i]);
        } else if (params[i].default_value) {
            // Parameters are set in order, so a default can use earlier ones: with m(a, b=a), the
            // call m(5) gives b = 5. varargs, kwargs and caller are set after this loop, so this
            // scope does not hold them yet.
            v = renderer.eval(*params[i].default_value, frame);
        } else {
            v = Object::undefined_hint("parameter " + core::py::repr_str(params[i].name) + " was not provided");
        }
        frame.scope->set(params[i].name, std::move(v));
    }
    if (signature_.uses_varargs) frame.scope->set("varargs", varargs);
    if (signature_.uses_kwargs) frame.scope->set("kwargs", kwargs);
    if (signature_.uses_caller) frame.scope->set("caller", caller);
    std::string out;
    renderer.exec(body_, frame, out);
    // The body is rendered with the macro's own autoescape_, but the kind of result follows the
    // caller's setting.
    return args.caller_autoescape ? Object::markup(std::move(out)) : Object::text(std::move(out));
}

}  // namespace quvenor::templating
