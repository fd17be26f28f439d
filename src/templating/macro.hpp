// Macros and the callers of call blocks.
#pragma once

#include <memory>
#include <string>

#include "templating/ast.hpp"
#include "templating/evaluator.hpp"

namespace quvenor::templating {

class MacroObject : public Callable {
public:
    // The macro reads free names through `closure` at call time. The scope owns the names the
    // macro is bound to, so the macro only observes it.
    MacroObject(const Template& tmpl, std::string name, const ast::MacroSignature& signature, const ast::Body& body,
                const std::shared_ptr<Scope>& closure, bool autoescape)
        : tmpl_(tmpl), name_(std::move(name)), signature_(signature), body_(body), closure_(closure),
          autoescape_(autoescape) {}

    Object call(CallArgs args) const override;
    std::string repr() const override;
    std::string type_name() const override { return "Macro"; }
    std::string type_repr() const override { return "jinja2.runtime.Macro object"; }

private:
    const Template& tmpl_;
    std::string name_;
    const ast::MacroSignature& signature_;
    const ast::Body& body_;
    std::weak_ptr<Scope> closure_;
    bool autoescape_;
};

}  // namespace quvenor::templating
