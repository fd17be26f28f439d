/*
 * Renders a parsed template by walking its tree: statements append text to a caller's string, and
 * expressions yield Objects. run() opens the top-level frame, exec() goes through a body and hands
 * each statement to exec_stmt(), which calls eval() for the expressions inside it. A frame pairs a
 * scope with the escaping state; blocks such as loops open a child scope, so names are read
 * outward through the parents but written only at the current level. Includes and imports get a
 * top scope of their own and see the surrounding names only as a copy. Failures of the language
 * pick up a template name and line on their way out, and a per-thread counter bounds the nesting.
 */
#include "templating/evaluator.hpp"

#include "core/errors.hpp"
#include "core/pytext.hpp"
#include "templating/access.hpp"
#include "templating/errors.hpp"
#include "templating/loop.hpp"
#include "templating/macro.hpp"
#include "templating/operators.hpp"
#include "templating/text.hpp"

namespace quvenor::templating {

namespace {

// The number of guards that may be alive at once on a thread: the 200th is still granted, the
// 201st throws.
constexpr int kMaxRenderDepth = 200;
// Kept per thread because nesting uses up one thread's stack; renderings running side by side must
// not add to each other's depth.
thread_local int render_depth = 0;

}  // namespace

// The check comes before the increment. When a constructor throws, the destructor does not run, so
// a refused guard must leave the count as it found it, or the thread would lose a level for good.
RenderDepth::RenderDepth() {
    if (render_depth >= kMaxRenderDepth) {
        throw TemplateRuntimeError("macro calls, includes and imports are nested more than " +
                                   std::to_string(kMaxRenderDepth) + " deep");
    }
    ++render_depth;
}

RenderDepth::~RenderDepth() { --render_depth; }

namespace {

using namespace ast;

// Wraps text captured from a block body. With autoescape on, output() has already put the body's
// values through append_markup(), so the result is marked as markup to keep a later output from
// escaping it a second time.
Object markup_or_text(std::string s, bool autoescape) {
    return autoescape ? Object::markup(std::move(s)) : Object::text(std::move(s));
}

// Covers only the ordering and equality operators. In and NotIn would fall into the default and
// turn into Ge, so eval_compare() has to handle them before it calls this.
CompareOp compare_op(Compare::Op op) {
    switch (op) {
        case Compare::Op::Eq: return CompareOp::Eq;
        case Compare::Op::Ne: return CompareOp::Ne;
        case Compare::Op::Lt: return CompareOp::Lt;
        case Compare::Op::Le: return CompareOp::Le;
        case Compare::Op::Gt: return CompareOp::Gt;
        default: return CompareOp::Ge;
    }
}

std::size_t target_size(const Target& t) { return t.items.size(); }

}  // namespace

// Looks at this level only, not at the parents. The pointer goes into the names vector and is good
// only until a name is added there.
Object* Scope::find_local(std::string_view name) {
    for (auto& [k, v] : names) {
        if (k == name) return &v;
    }
    return nullptr;
}

// Replaces the value in place or adds a new entry, so a name occurs once per level. The same name
// in a parent scope is shadowed, not changed.
void Scope::set(std::string_view name, Object value) {
    if (Object* v = find_local(name)) {
        *v = std::move(value);
    } else {
        names.emplace_back(std::string(name), std::move(value));
    }
}

// The undefined check comes first so that an undefined callee reports through its own failure
// instead of the general "not callable" TypeError.
Object call_object(const Object& callee, CallArgs args) {
    if (callee.is_undefined()) callee.fail_undefined();
    if (callee.kind() == Object::Kind::Callable) return callee.as_callable().call(std::move(args));
    throw core::TypeError("'" + type_name(callee) + "' object is not callable");
}

// The guard lives until the whole body has run, so a template that includes itself hits the depth
// limit. This frame is marked as top level, which makes assign() record exported names; the block
// frames opened further down are not.
void Renderer::run(const std::shared_ptr<Scope>& top, std::string& out) {
    const RenderDepth depth;
    Frame frame{top, tmpl_.autoescape(), true};
    exec(tmpl_.body(), frame, out);
}

// Adds the statement's place to a failure that has none yet. Nested bodies pass the same exception
// through several of these handlers, and since the first location set wins, the innermost
// statement is the one reported. The bare throw keeps the exception's real type, which
// exec_include() depends on to recognise TemplateNotFound.
void Renderer::exec(const Body& body, Frame& frame, std::string& out) {
    for (const StmtPtr& s : body) {
        try {
            exec_stmt(*s, frame, out);
        } catch (TemplateError& e) {
            e.set_location(tmpl_.name(), s->line);
            throw;
        }
    }
}

std::string Renderer::position(int line) const {
    std::string p = "line " + std::to_string(line);
    if (!tmpl_.name().empty()) p += " in " + core::py::repr_str(tmpl_.name());
    return p;
}

void Renderer::output(const Output& s, Frame& frame, std::string& out) {
    const Finalizer& finalize = tmpl_.finalizer();
    for (const OutputPiece& p : s.pieces) {
        if (!p.expr) {
            out += p.text;
            continue;
        }
        Object v;
        // The expression's own line is set here, before exec() can set the line of the whole
        // output statement, which may begin further up. The finalizer runs inside the same block,
        // so its template failures are located too.
        try {
            v = eval(*p.expr, frame);
            if (finalize) v = finalize(v);
        } catch (TemplateError& e) {
            e.set_location(tmpl_.name(), p.expr->line);
            throw;
        }
        // The frame decides, not the template's own setting, because an autoescape block may have
        // switched it for this part.
        if (frame.autoescape) {
            append_markup(out, v);
        } else {
            append_str(out, v);
        }
    }
}

void Renderer::exec_stmt(const Stmt& s, Frame& frame, std::string& out) {
    switch (s.kind) {
        case Stmt::Kind::Output: output(static_cast<const Output&>(s), frame, out); return;
        case Stmt::Kind::If: {
            const auto& n = static_cast<const If&>(s);
            // Branches are tested in order and stop at the first true one. The chosen body runs in
            // the same frame, so names set in it remain after the if and, at top level, are
            // exported.
            for (const auto& [test, body] : n.branches) {
                if (truthy(eval(*test, frame))) {
                    exec(body, frame, out);
                    return;
                }
            }
            exec(n.otherwise, frame, out);
            return;
        }
        case Stmt::Kind::For: exec_for(static_cast<const For&>(s), frame, out); return;
        case Stmt::Kind::Set: {
            const auto& n = static_cast<const Set&>(s);
            // The value is computed before the name is bound. In a loop body, setting x to x + 1
            // therefore reads the outer x and then creates a local one, leaving the outer x as it
            // was.
            assign(n.target, eval(*n.value, frame), frame);
            return;
        }
        case Stmt::Kind::SetBlock: {
            const auto& n = static_cast<const SetBlock&>(s);
            // The body renders into its own string and scope, so names set inside it vanish. The
            // filters and the final assignment use the outer frame.
            Frame inner{std::make_shared<Scope>(Scope{frame.scope, nullptr, {}, {}, {}}), frame.autoescape, false};
            std::string text;
            exec(n.body, inner, text);
            Object value = markup_or_text(std::move(text), frame.autoescape);
            if (n.filter) value = apply_filter_chain(*n.filter, std::move(value), frame);
            assign(n.target, value, frame);
            return;
        }
        case Stmt::Kind::With: {
            const auto& n = static_cast<const With&>(s);
            std::vector<Object> values;
            // All values are evaluated in the outer frame before the first one is bound, so
            // bindings do not see each other: with a = 1, b = a, the name b gets the outer a, not
            // 1.
            for (const auto& [target, value] : n.bindings) values.push_back(eval(*value, frame));
            Frame inner{std::make_shared<Scope>(Scope{frame.scope, nullptr, {}, {}, {}}), frame.autoescape, false};
            for (std::size_t i = 0; i < values.size(); ++i) assign(n.bindings[i].first, values[i], inner);
            exec(n.body, inner, out);
            return;
        }
        case Stmt::Kind::Macro: {
            const auto& n = static_cast<const Macro&>(s);
            auto m = std::make_shared<const MacroObject>(tmpl_, n.name, n.signature, n.body, frame.scope, frame.autoescape);
            // Goes through assign() rather than Scope::set() so that a top-level macro follows the
            // same export rule as a set name, including the one for a leading underscore.
            assign(Target{n.name, {}, false}, Object::callable(std::move(m)), frame);
            return;
        }
        case Stmt::Kind::CallBlock: exec_call_block(static_cast<const CallBlock&>(s), frame, out); return;
        case Stmt::Kind::FilterBlock: {
            const auto& n = static_cast<const FilterBlock&>(s);
            Frame inner{std::make_shared<Scope>(Scope{frame.scope, nullptr, {}, {}, {}}), frame.autoescape, false};
            std::string text;
            exec(n.body, inner, text);
            // The filter arguments are evaluated in the outer frame, so they cannot see names set
            // in the block's body.
            append_str(out, apply_filter_chain(*n.filter, markup_or_text(std::move(text), frame.autoescape), frame));
            return;
        }
        case Stmt::Kind::Autoescape: {
            const auto& n = static_cast<const Autoescape&>(s);
            // The switch is evaluated in the surrounding frame. The new state reaches nested
            // blocks because each inner frame copies it from the frame around it, and it ends with
            // this block.
            bool enabled = truthy(eval(*n.enabled, frame));
            Frame inner{std::make_shared<Scope>(Scope{frame.scope, nullptr, {}, {}, {}}), enabled, false};
            exec(n.body, inner, out);
            return;
        }
        case Stmt::Kind::Include: exec_include(static_cast<const Include&>(s), frame, out); return;
        case Stmt::Kind::Import: {
            const auto& n = static_cast<const Import&>(s);
            auto module = import_module(*n.name, n.with_context, frame);
            // Bound directly, not through assign(), because imported names are not exported. If
            // the same name was set earlier at top level it is already on the export list, so
            // unexport() has to take it off again.
            frame.scope->set(n.target, Object::module(module));
            unexport(frame, n.target);
            return;
        }
        case Stmt::Kind::FromImport: {
            const auto& n = static_cast<const FromImport&>(s);
            auto module = import_module(*n.name, n.with_context, frame);
            // Only single values of the module get names here, so the scope holds the module
            // itself to keep it alive as long as those names.
            frame.scope->imported.push_back(module);
            for (const auto& [name, alias] : n.names) {
                const Object* v = module->find(name);
                // A name the module lacks does not fail the import. It is bound to an undefined
                // value whose hint tells where the import stands, and the trouble shows only if
                // that value is used where a real one is needed.
                Object value = v ? *v
                                 : Object::undefined_hint("the template " + core::py::repr_str(module->template_name) +
                                                          " (imported on " + position(n.line) +
                                                          ") does not export the requested name " +
                                                          core::py::repr_str(name));
                frame.scope->set(alias, std::move(value));
                unexport(frame, alias);
            }
            return;
        }
    }
}

// Does nothing in nested frames, which have no exports. Stopping at the first match is enough
// because assign() does not list a name twice, and erase() keeps the order of the others.
void Renderer::unexport(Frame& frame, const std::string& name) {
    if (!frame.toplevel) return;
    auto& ex = frame.scope->exported;
    for (auto it = ex.begin(); it != ex.end(); ++it) {
        if (*it == name) {
            ex.erase(it);
            return;
        }
    }
}

// Binds one name, or unpacks a value over a tuple target, calling itself for each part so that
// nested targets work.
void Renderer::assign(const Target& target, const Object& value, Frame& frame) {
    if (!target.is_tuple) {
        frame.scope->set(target.name, value);
        // Names with a leading underscore stay private to the template. A repeated assignment
        // keeps the name's first position in the export list.
        if (frame.toplevel && target.name[0] != '_') {
            auto& ex = frame.scope->exported;
            bool known = false;
            for (const auto& e : ex) known = known || e == target.name;
            if (!known) ex.push_back(target.name);
        }
        return;
    }
    ObjectList items;
    try {
        items = iterate(value);
    } catch (const core::TypeError&) {
        throw core::TypeError("cannot unpack non-iterable " + type_name(value) + " object");
    }
    // The count is checked before anything at this level is bound. For a target of two names,
    // three items give "expected 2" and one item gives "expected 2, got 1". A nested target is
    // checked only when its turn comes, after the parts before it are bound.
    std::size_t want = target_size(target);
    if (items.size() > want) {
        throw core::ValueError("too many values to unpack (expected " + std::to_string(want) + ")");
    }
    if (items.size() < want) {
        throw core::ValueError("not enough values to unpack (expected " + std::to_string(want) + ", got " +
                               std::to_string(items.size()) + ")");
    }
    for (std::size_t i = 0; i < want; ++i) assign(target.items[i], items[i], frame);
}

// The iterable is evaluated once in the outer frame and turned into a list, since filtering and
// the loop state both need the full set of items up front.
void Renderer::exec_for(const For& s, Frame& frame, std::string& out) {
    ObjectList items = iterate(eval(*s.iter, frame));
    if (s.filter) {
        ObjectList kept;
        for (Object& item : items) {
            // Each item is tested in a throwaway scope before any body runs. The loop variable is
            // not bound there, so a filter that names it finds that of an enclosing loop, if there
            // is one.
            Frame probe{std::make_shared<Scope>(Scope{frame.scope, nullptr, {}, {}, {}}), frame.autoescape, false};
            assign(s.target, item, probe);
            if (truthy(eval(*s.filter, probe))) kept.push_back(std::move(item));
        }
        items = std::move(kept);
    }
    // Checked after filtering: items 1, 2, 3 with the filter x > 5 leave nothing, so the else body
    // runs just as it does for an empty list.
    if (items.empty()) {
        Frame inner{std::make_shared<Scope>(Scope{frame.scope, nullptr, {}, {}, {}}), frame.autoescape, false};
        exec(s.otherwise, inner, out);
        return;
    }
    // One state serves all iterations. Moving index0 changes what the loop object reports, also
    // through a copy kept from an earlier pass.
    auto state = std::make_shared<LoopState>();
    state->items = std::move(items);
    Object loop = Object::loop(state);
    for (std::size_t i = 0; i < state->items.size(); ++i) {
        state->index0 = i;
        // A fresh scope per pass means that names set in the body do not carry over to the next
        // one. The loop object can be added without a lookup because the scope is still empty; a
        // target of the same name then replaces it through set().
        Frame inner{std::make_shared<Scope>(Scope{frame.scope, nullptr, {}, {}, {}}), frame.autoescape, false};
        inner.scope->names.reserve(3);
        inner.scope->names.emplace_back("loop", loop);
        assign(s.target, state->items[i], inner);
        exec(s.body, inner, out);
    }
}

void Renderer::exec_call_block(const CallBlock& s, Frame& frame, std::string& out) {
    // The block's body becomes a macro over the scope where the block stands, so it reads the
    // names visible here, not those inside the macro being called. It is passed on as the keyword
    // argument "caller".
    auto caller = std::make_shared<const MacroObject>(tmpl_, "caller", s.signature, s.body, frame.scope, frame.autoescape);
    Object callee = eval(*s.call->callee, frame);
    CallArgs args = eval_args(s.call->args, frame);
    args.caller_autoescape = frame.autoescape;
    args.keywords.emplace_back("caller", Object::callable(std::move(caller)));
    try {
        append_str(out, call_object(callee, std::move(args)));
    } catch (TemplateError& e) {
        e.set_location(tmpl_.name(), s.line);
        throw;
    }
}

// Flattens what a frame can see into one map. The render names go in first, then the scopes from
// outermost to innermost, so inner values win: x = 1 in the render names, 2 at top level and 3 in
// a loop gives 3. Globals are left out, as lookup() finds them separately. The frame must have a
// scope, or chain.back() would be undefined.
Vars Renderer::visible_names(const Frame& frame) const {
    std::vector<const Scope*> chain;
    for (const Scope* sc = frame.scope.get(); sc; sc = sc->parent.get()) chain.push_back(sc);
    Vars vars;
    if (chain.back()->root) vars = *chain.back()->root;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        for (const auto& [k, v] : (*it)->names) vars[k] = v;
    }
    return vars;
}

void Renderer::exec_include(const Include& s, Frame& frame, std::string& out) {
    Object name = eval(*s.name, frame);
    std::shared_ptr<const Template> t;
    try {
        if (name.is_seq()) {
            std::vector<std::string> names;
            for (const Object& n : iterate(name)) names.push_back(to_str(n));
            t = env_.select_template(names);
        } else {
            t = env_.get_template(to_str(name));
        }
    } catch (const TemplateNotFound&) {
        // Only finding the template is covered. A TemplateNotFound thrown later, while the
        // included template renders, still gets out even when missing ones are to be ignored.
        if (s.ignore_missing) return;
        throw;
    }
    // The included template starts with a new top scope and writes to the same output. Names it
    // sets do not come back to the including one.
    auto top = std::make_shared<Scope>();
    top->root = std::make_shared<const Vars>(s.with_context ? visible_names(frame) : Vars{});
    Renderer(*t).run(top, out);
}

// With context, a new module is built for each import because its names depend on the place;
// without it, the template's shared module will do.
std::shared_ptr<const Module> Renderer::import_module(const Expr& name, bool with_context, Frame& frame) {
    auto t = env_.get_template(to_str(eval(name, frame)));
    if (with_context) return t->make_module(visible_names(frame));
    return t->module();
}

// Searches the scopes from the inside out, then the render names of the top scope, then the
// globals. An unknown name gives an undefined value and no failure, which leaves it to the use of
// the value whether that matters.
Object Renderer::lookup(const Frame& frame, std::string_view name) const {
    const Scope* sc = frame.scope.get();
    for (;;) {
        for (const auto& [k, v] : sc->names) {
            if (k == name) return v;
        }
        if (!sc->parent) break;
        sc = sc->parent.get();
    }
    if (sc->root) {
        auto it = sc->root->find(name);
        if (it != sc->root->end()) return it->second;
    }
    auto g = env_.globals().find(name);
    if (g != env_.globals().end()) return g->second;
    return Object::undefined_name(std::string(name));
}

// Collects plain arguments first and unpacked ones after them: f(1, *[2, 3], k=4, **{'m': 5})
// gives the positionals 1, 2, 3 and the keywords k, m. A name from ** that is already among the
// keywords is a TypeError, as is a key that is not text.
CallArgs Renderer::eval_args(const Arguments& args, Frame& frame) {
    CallArgs out;
    out.positional.reserve(args.positional.size());
    for (const ExprPtr& e : args.positional) out.positional.push_back(eval(*e, frame));
    for (const auto& [k, e] : args.keywords) out.keywords.emplace_back(k, eval(*e, frame));
    if (args.star_args) {
        for (Object& v : iterate(eval(*args.star_args, frame))) out.positional.push_back(std::move(v));
    }
    if (args.star_kwargs) {
        Object d = eval(*args.star_kwargs, frame);
        if (!d.is_dict()) {
            throw core::TypeError("argument after ** must be a mapping, not " + type_name(d));
        }
        d.dict_each([&](const Object& k, const Object& v) {
            if (!k.is_text()) throw core::TypeError("keywords must be strings");
            for (const auto& kw : out.keywords) {
                if (kw.first == k.str()) {
                    throw core::TypeError("got multiple values for keyword argument " + core::py::repr_str(k.str()));
                }
            }
            out.keywords.emplace_back(std::string(k.str()), v);
        });
    }
    return out;
}

// The name is looked up while rendering, before the arguments are evaluated, so an unknown filter
// fails here only when its expression is reached.
Object Renderer::apply_filter(const ast::Filter& f, Object value, Frame& frame) {
    auto it = env_.filters().find(f.name);
    if (it == env_.filters().end()) throw TemplateRuntimeError("No filter named '" + f.name + "' found.");
    CallArgs args = eval_args(f.args, frame);
    return it->second(value, args, FilterContext{env_, frame.autoescape});
}

// A filter chain of a block: the innermost filter takes `innermost` as its value.
Object Renderer::apply_filter_chain(const Expr& chain, Object innermost, Frame& frame) {
    // The outermost node is the last filter of the chain, so the recursion goes down first and
    // applies on the way back. For upper|trim the node is trim, its value is upper, and upper has
    // no value and so takes the block's text. The cast needs each node of the chain to be a
    // filter.
    const auto& f = static_cast<const ast::Filter&>(chain);
    Object value = f.value ? apply_filter_chain(*f.value, std::move(innermost), frame) : std::move(innermost);
    return apply_filter(f, std::move(value), frame);
}

// All parts are evaluated before any are joined, because a markup part at the end also decides how
// the earlier plain ones are added.
Object Renderer::eval_concat(const Concat& c, Frame& frame) {
    std::vector<Object> parts;
    parts.reserve(c.items.size());
    bool any_markup = false;
    for (const ExprPtr& e : c.items) {
        parts.push_back(eval(*e, frame));
        any_markup = any_markup || parts.back().is_markup();
    }
    std::string s;
    if (frame.autoescape && any_markup) {
        for (const Object& p : parts) append_markup(s, p);
        return Object::markup(std::move(s));
    }
    for (const Object& p : parts) append_str(s, p);
    return Object::text(std::move(s));
}

// Compares neighbours and stops at the first false result, evaluating each operand at most once.
// For 1 < 3 < 2, the first step holds, 3 becomes the left side, and 3 < 2 makes the whole false.
Object Renderer::eval_compare(const Compare& c, Frame& frame) {
    Object left = eval(*c.first, frame);
    for (const auto& [op, expr] : c.rest) {
        Object right = eval(*expr, frame);
        bool ok;
        if (op == Compare::Op::In) {
            ok = contains(right, left);
        } else if (op == Compare::Op::NotIn) {
            ok = !contains(right, left);
        } else {
            ok = compare(compare_op(op), left, right);
        }
        if (!ok) return Object::boolean(false);
        left = std::move(right);
    }
    return Object::boolean(true);
}

Object Renderer::eval(const Expr& e, Frame& frame) {
    switch (e.kind) {
        case Expr::Kind::Const: return static_cast<const Const&>(e).value;
        case Expr::Kind::Name: return lookup(frame, static_cast<const Name&>(e).name);
        case Expr::Kind::List:
        case Expr::Kind::Tuple: {
            const auto& n = static_cast<const Sequence&>(e);
            ObjectList items;
            items.reserve(n.items.size());
            for (const ExprPtr& i : n.items) items.push_back(eval(*i, frame));
            return e.kind == Expr::Kind::List ? Object::list(std::move(items)) : Object::tuple(std::move(items));
        }
        case Expr::Kind::Dict: {
            const auto& n = static_cast<const DictLit&>(e);
            std::vector<std::pair<Object, Object>> items;
            for (const auto& [ke, ve] : n.items) {
                Object k = eval(*ke, frame);
                Object v = eval(*ve, frame);
                check_hashable(k);
                // A repeated key keeps its first position and takes the later value: {'a': 1, 'b':
                // 2, 'a': 3} becomes a: 3, b: 2.
                bool replaced = false;
                for (auto& item : items) {
                    if (equals(item.first, k)) {
                        item.second = v;
                        replaced = true;
                        break;
                    }
                }
                if (!replaced) items.emplace_back(std::move(k), std::move(v));
            }
            return Object::dict(std::move(items));
        }
        case Expr::Kind::GetAttr: {
            const auto& n = static_cast<const GetAttr&>(e);
            return get_attribute(eval(*n.obj, frame), n.attr);
        }
        case Expr::Kind::GetItem: {
            const auto& n = static_cast<const GetItem&>(e);
            Object obj = eval(*n.obj, frame);
            // A slice is handled here and not passed to eval(), which rejects it as a value.
            // Bounds left out become none.
            if (n.key->kind == Expr::Kind::Slice) {
                const auto& sl = static_cast<const Slice&>(*n.key);
                Object start = sl.start ? eval(*sl.start, frame) : Object::none();
                Object stop = sl.stop ? eval(*sl.stop, frame) : Object::none();
                Object step = sl.step ? eval(*sl.step, frame) : Object::none();
                return get_slice(obj, start, stop, step);
            }
            return get_item(obj, eval(*n.key, frame));
        }
        case Expr::Kind::Slice: throw TemplateRuntimeError("a slice is only valid in a subscript");
        case Expr::Kind::Call: {
            const auto& n = static_cast<const Call&>(e);
            Object callee = eval(*n.callee, frame);
            CallArgs args = eval_args(n.args, frame);
            args.caller_autoescape = frame.autoescape;
            return call_object(callee, std::move(args));
        }
        case Expr::Kind::Filter: {
            const auto& n = static_cast<const ast::Filter&>(e);
            return apply_filter(n, eval(*n.value, frame), frame);
        }
        case Expr::Kind::Test: {
            const auto& n = static_cast<const ast::Test&>(e);
            Object value = eval(*n.value, frame);
            auto it = env_.tests().find(n.name);
            if (it == env_.tests().end()) throw TemplateRuntimeError("No test named '" + n.name + "' found.");
            CallArgs args = eval_args(n.args, frame);
            return Object::boolean(it->second(value, args, FilterContext{env_, frame.autoescape}));
        }
        case Expr::Kind::Not: return Object::boolean(!truthy(eval(*static_cast<const Unary&>(e).operand, frame)));
        case Expr::Kind::Neg: return negate(eval(*static_cast<const Unary&>(e).operand, frame));
        case Expr::Kind::Pos: return positive(eval(*static_cast<const Unary&>(e).operand, frame));
        case Expr::Kind::And: {
            const auto& n = static_cast<const Logical&>(e);
            Object left = eval(*n.left, frame);
            // The result is the deciding operand itself, not a boolean: 0 and x gives 0 without
            // evaluating x. Or works the same way with the test turned round.
            if (!truthy(left)) return left;
            return eval(*n.right, frame);
        }
        case Expr::Kind::Or: {
            const auto& n = static_cast<const Logical&>(e);
            Object left = eval(*n.left, frame);
            if (truthy(left)) return left;
            return eval(*n.right, frame);
        }
        case Expr::Kind::Binary: {
            const auto& n = static_cast<const Binary&>(e);
            Object left = eval(*n.left, frame);
            Object right = eval(*n.right, frame);
            return binary(n.op, left, right);
        }
        case Expr::Kind::Concat: return eval_concat(static_cast<const Concat&>(e), frame);
        case Expr::Kind::Compare: return eval_compare(static_cast<const Compare&>(e), frame);
        case Expr::Kind::CondExpr: {
            const auto& n = static_cast<const CondExpr&>(e);
            if (truthy(eval(*n.test, frame))) return eval(*n.then, frame);
            if (n.otherwise) return eval(*n.otherwise, frame);
            // A false condition without an else part is no failure by itself; the undefined value
            // carries the place in its hint.
            return Object::undefined_hint("the inline if-expression on " + position(e.line) +
                                          " evaluated to false and no else section was defined.");
        }
    }
    return Object();
}

}  // namespace quvenor::templating
