// Runs a template's statement tree: scopes, statements and expressions.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "templating/ast.hpp"
#include "templating/environment.hpp"

namespace quvenor::templating {

// One level of names. The template's top level has no parent and reads the render names below it.
struct Scope {
    std::shared_ptr<Scope> parent;
    std::shared_ptr<const Vars> root;  // top level only
    std::vector<std::pair<std::string, Object>> names;
    std::vector<std::string> exported;  // top level only, in order of first assignment
    std::vector<std::shared_ptr<const Module>> imported;  // modules whose names this scope holds

    Object* find_local(std::string_view name);
    void set(std::string_view name, Object value);
};

struct Frame {
    std::shared_ptr<Scope> scope;
    bool autoescape;
    bool toplevel;
};

class Renderer {
public:
    explicit Renderer(const Template& tmpl) : tmpl_(tmpl), env_(tmpl.environment()) {}

    void exec(const ast::Body& body, Frame& frame, std::string& out);
    Object eval(const ast::Expr& e, Frame& frame);
    // Renders the template's top level into `out`, with names below `top`.
    void run(const std::shared_ptr<Scope>& top, std::string& out);

private:
    void exec_stmt(const ast::Stmt& s, Frame& frame, std::string& out);
    void output(const ast::Output& s, Frame& frame, std::string& out);
    void exec_for(const ast::For& s, Frame& frame, std::string& out);
    void exec_call_block(const ast::CallBlock& s, Frame& frame, std::string& out);
    void exec_include(const ast::Include& s, Frame& frame, std::string& out);
    std::shared_ptr<const Module> import_module(const ast::Expr& name, bool with_context, Frame& frame);
    void assign(const ast::Target& target, const Object& value, Frame& frame);
    void unexport(Frame& frame, const std::string& name);

    Object lookup(const Frame& frame, std::string_view name) const;
    Vars visible_names(const Frame& frame) const;
    CallArgs eval_args(const ast::Arguments& args, Frame& frame);
    Object apply_filter(const ast::Filter& f, Object value, Frame& frame);
    Object apply_filter_chain(const ast::Expr& chain, Object innermost, Frame& frame);
    Object eval_concat(const ast::Concat& c, Frame& frame);
    Object eval_compare(const ast::Compare& c, Frame& frame);
    std::string position(int line) const;

    const Template& tmpl_;
    const Environment& env_;
};

// One more level of macro call, include or import on this thread for the life of the guard.
// Nesting deeper than any template needs (a macro that calls itself without end) is a
// TemplateRuntimeError, well before the thread's stack would run out.
class RenderDepth {
public:
    RenderDepth();
    ~RenderDepth();
    RenderDepth(const RenderDepth&) = delete;
    RenderDepth& operator=(const RenderDepth&) = delete;
};

// Calls anything callable with evaluated arguments.
Object call_object(const Object& callee, CallArgs args);

}  // namespace quvenor::templating
