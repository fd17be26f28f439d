/*
 * Turns template text into a tree of statements and expressions by recursive descent over a token
 * list. The text is normalised and split into tokens first, then one Parser walks them with a
 * single cursor. The body loop gathers text and print expressions into output nodes and hands each
 * tag to a statement method, which calls the loop again for its own body and names the tags that
 * may end it. Expressions go down one method per precedence level, from the inline conditional to
 * literals and names. All methods share the cursor, a nesting count that bounds recursion, and a
 * stack of the macro signatures whose bodies are being read.
 */
#include "templating/parser.hpp"

#include <initializer_list>

#include "templating/errors.hpp"
#include "templating/lexer.hpp"

namespace quvenor::templating {

namespace {

using namespace ast;
using Type = Token::Type;

// How deep blocks and expressions may nest: the templates nest a dozen levels at most, and far
// deeper nesting would exhaust the stack, here or when the template runs.
constexpr int kMaxNesting = 200;

// Each parse method starts on the first token of its construct and leaves the cursor on the first
// token it did not use. Errors are thrown and not caught here, so a failed parse yields no partial
// tree.
class Parser {
public:
    Parser(std::vector<Token> tokens, const std::string& name) : tokens_(std::move(tokens)), name_(name) {}

    // With no end tags to look for, the loop stops at the end token alone. A stray `endif` at top
    // level therefore reaches parse_statement() and is reported as an unknown tag.
    Body run() {
        Body body = subparse({});
        if (current().type != Type::End) fail("unexpected token");
        return body;
    }

private:
    // Needs at least one token in the list; next() keeps pos_ on a valid index from there on.
    const Token& current() const { return tokens_[pos_]; }
    // On the last token there is nothing further to see, so that token itself is returned.
    const Token& look() const { return tokens_[pos_ + 1 < tokens_.size() ? pos_ + 1 : pos_]; }
    // Returns the token that was current and then advances, but stays put on the last token, so
    // repeated calls cannot run off the list. The reference points into tokens_, which does not
    // change after construction, so callers may go on using it after the cursor has moved.
    const Token& next() { return tokens_[pos_ < tokens_.size() - 1 ? pos_++ : pos_]; }

    // A line of 0 stands for the line of the current token. Callers that have already moved past
    // the offending token pass its line themselves.
    [[noreturn]] void fail(const std::string& message, int line = 0) const {
        throw TemplateSyntaxError(message, name_, line ? line : current().line);
    }

    static std::string describe(const Token& t) {
        switch (t.type) {
            case Type::End: return "end of template";
            case Type::VariableEnd: return "end of print statement";
            case Type::BlockEnd: return "end of statement block";
            case Type::String: return "string";
            case Type::Integer:
            case Type::Float: return "number";
            default: return "'" + t.value + "'";
        }
    }

    [[noreturn]] void unexpected() const { fail("unexpected " + describe(current())); }

    // One level of nesting for the life of the guard, and one more for each deeper(): a block in
    // a block, an expression in an expression, and each link of a chain of operators, filters or
    // calls, whose nodes nest as well.
    class Nesting {
    public:
        // Loops over a chain of operators pass 0 levels, so an expression without that operator
        // costs nothing, and call deeper() once for each link they find.
        explicit Nesting(Parser& parser, int levels = 1) : parser_(parser) {
            for (int i = 0; i < levels; ++i) deeper();
        }
        // Gives back exactly what this guard took, also when an exception unwinds through it, so
        // sibling constructs start from the same count.
        ~Nesting() { parser_.nesting_ -= levels_; }
        Nesting(const Nesting&) = delete;
        Nesting& operator=(const Nesting&) = delete;
        // Raises levels_ before the check, so the destructor still gives the level back if fail()
        // throws from a guard that is already built. Level 200 is accepted and level 201 fails.
        void deeper() {
            ++levels_;
            if (++parser_.nesting_ > kMaxNesting) {
                parser_.fail("blocks and expressions are nested more than " + std::to_string(kMaxNesting) + " deep");
            }
        }

    private:
        Parser& parser_;
        int levels_ = 0;
    };

    bool at_op(std::string_view op) const { return current().is_op(op); }
    bool at_name(std::string_view n) const { return current().is_name(n); }
    // Moves the cursor on a match and leaves it alone otherwise, so callers can use it directly as
    // the test for an optional token.
    bool skip_op(std::string_view op) {
        if (!at_op(op)) return false;
        next();
        return true;
    }
    bool skip_name(std::string_view n) {
        if (!at_name(n)) return false;
        next();
        return true;
    }
    void expect_op(std::string_view op) {
        if (!skip_op(op)) fail("expected token '" + std::string(op) + "', got " + describe(current()));
    }
    void expect_name(std::string_view n) {
        if (!skip_name(n)) fail("expected token '" + std::string(n) + "', got " + describe(current()));
    }
    // Accepts any name token, tag words such as `if` included; callers that must refuse certain
    // names check for themselves.
    std::string expect_identifier() {
        if (current().type != Type::Name) fail("expected token 'name', got " + describe(current()));
        return next().value;
    }
    void expect_block_end() {
        if (current().type != Type::BlockEnd) fail("expected token 'end of statement block', got " + describe(current()));
        next();
    }

    // ---- statements ----

    Body subparse(std::initializer_list<std::string_view> end_tokens) {
        // Returns with the cursor on the name of the end tag, not past it, so the caller can tell
        // which of several tags ended the body. An empty list means the body runs to the end of
        // the template.
        Body body;
        // Neighbouring text and print expressions share one Output until the next tag, so `a{{ b
        // }}c` becomes one node with three pieces.
        std::unique_ptr<Output> out;
        auto flush = [&] {
            if (out) body.push_back(std::move(out));
            out.reset();
        };
        // The Output takes the line of its first piece. The returned reference is meant for
        // immediate use, since adding another piece may move the earlier ones.
        auto piece = [&](int line) -> OutputPiece& {
            if (!out) out = std::make_unique<Output>(line);
            out->pieces.emplace_back();
            return out->pieces.back();
        };
        while (current().type != Type::End) {
            const Token& t = current();
            if (t.type == Type::Data) {
                piece(t.line).text = t.value;
                next();
            } else if (t.type == Type::VariableBegin) {
                next();
                // The line comes from the first token of the expression, which may be below the
                // opening braces.
                int line = current().line;
                piece(line).expr = parse_tuple(true, {}, false);
                if (current().type != Type::VariableEnd) unexpected();
                next();
            } else if (t.type == Type::BlockBegin) {
                // Must come before both the end tag check and the statement: the return below
                // would drop pending output, and a statement added first would run ahead of the
                // text before it.
                flush();
                next();
                // The innermost body sees a tag first. In `{% if a %}{% for x in y %}{% else %}`
                // the `else` belongs to the loop, because its list contains that word.
                for (std::string_view e : end_tokens) {
                    if (at_name(e)) return body;
                }
                body.push_back(parse_statement());
                // Statements stop on the closing mark of their last tag, so this one check covers
                // single tags such as `include` as well as the end tag of a block.
                expect_block_end();
            } else {
                unexpected();
            }
        }
        flush();
        // Running out of tokens here means that a block was left open. For an `if` the list reads
        // 'elif' or 'else' or 'endif'.
        if (end_tokens.size() > 0) {
            std::string wanted;
            for (std::string_view e : end_tokens) wanted += (wanted.empty() ? "'" : " or '") + std::string(e) + "'";
            fail("Unexpected end of template. Looking for the tags " + wanted + ".");
        }
        return body;
    }

    // Begins on the closing mark of the opening tag. With drop_needle the name of the end tag is
    // stepped over; without it the caller reads that name to decide how to go on.
    Body parse_statements(std::initializer_list<std::string_view> end_tokens, bool drop_needle) {
        expect_block_end();
        Body body = subparse(end_tokens);
        if (drop_needle) next();
        return body;
    }

    // The guard lives until the whole block has been read, so blocks inside its body count on top
    // of it. The tag name is still current when the chosen method starts, and that method consumes
    // it.
    StmtPtr parse_statement() {
        Nesting nesting(*this);
        const Token& t = current();
        if (t.type != Type::Name) fail("tag name expected");
        const std::string& n = t.value;
        if (n == "if") return parse_if();
        if (n == "for") return parse_for();
        if (n == "set") return parse_set();
        if (n == "with") return parse_with();
        if (n == "macro") return parse_macro();
        if (n == "call") return parse_call_block();
        if (n == "filter") return parse_filter_block();
        if (n == "autoescape") return parse_autoescape();
        if (n == "include") return parse_include();
        if (n == "import") return parse_import();
        if (n == "from") return parse_from();
        fail("Encountered unknown tag '" + n + "'.");
    }

    // Each turn of the loop adds one test and body, so an `elif` adds a branch to the same node
    // and no nesting. `if a`, `elif b`, `else` gives two branches and an otherwise body.
    StmtPtr parse_if() {
        auto node = std::make_unique<If>(next().line);
        for (;;) {
            ExprPtr test = parse_tuple(false, {}, false);
            Body body = parse_statements({"elif", "else", "endif"}, false);
            node->branches.emplace_back(std::move(test), std::move(body));
            // Takes the end tag's name. After `elif` the cursor is then on the next test, and
            // after `endif` on the closing mark that subparse() expects.
            const Token& t = next();
            if (t.value == "elif") continue;
            if (t.value == "else") node->otherwise = parse_statements({"endif"}, true);
            break;
        }
        return node;
    }

    StmtPtr parse_for() {
        auto node = std::make_unique<For>(next().line);
        // Stopping at `in` matters after a trailing comma: `for a, in rows` gives a tuple target
        // with one item. Without it, `in` would be read as another target name.
        node->target = parse_assign_target(true, {"in"});
        expect_name("in");
        // Inline conditionals are switched off so that the `if` in `for x in xs if x.ok` is left
        // for the loop filter below.
        node->iter = parse_tuple(false, {"recursive"}, false);
        if (skip_name("if")) node->filter = parse_expression(true);
        if (at_name("recursive")) fail("recursive loops are not supported");
        node->body = parse_statements({"endfor", "else"}, false);
        // Whichever tag ended the body is consumed here; after `else` a second body follows, up to
        // `endfor`.
        if (next().value == "else") node->otherwise = parse_statements({"endfor"}, true);
        return node;
    }

    // The `=` picks between two forms: `set a = 1, 2` stores a tuple, while `set a` without it
    // captures everything up to `endset`.
    StmtPtr parse_set() {
        int line = next().line;
        Target target = parse_assign_target(true, {});
        if (skip_op("=")) {
            auto node = std::make_unique<Set>(line);
            node->target = std::move(target);
            node->value = parse_tuple(true, {}, false);
            return node;
        }
        auto node = std::make_unique<SetBlock>(line);
        node->target = std::move(target);
        // The captured body is not an expression, so the chain starts from a null node. In `set a
        // | f | g` the outer node is g, its input is f, and the input of f is null.
        if (at_op("|")) node->filter = parse_filter(nullptr, false);
        node->body = parse_statements({"endset"}, true);
        return node;
    }

    // No bindings at all is accepted. Values are single expressions because the comma separates
    // bindings, so `a = 1, b = 2` makes two. A trailing comma fails, as a target must follow it.
    StmtPtr parse_with() {
        auto node = std::make_unique<With>(next().line);
        while (current().type != Type::BlockEnd) {
            if (!node->bindings.empty()) expect_op(",");
            Target target = parse_assign_target(true, {});
            expect_op("=");
            node->bindings.emplace_back(std::move(target), parse_expression(true));
        }
        node->body = parse_statements({"endwith"}, true);
        return node;
    }

    // Looking at the last parameter is enough to keep all defaults at the end: `(a, b=1, c)` fails
    // at c because b has a default. A trailing comma is refused, since a name must follow it.
    void parse_signature(MacroSignature& sig) {
        expect_op("(");
        while (!at_op(")")) {
            if (!sig.params.empty()) expect_op(",");
            Parameter p;
            p.name = parse_name_target();
            if (skip_op("=")) {
                p.default_value = parse_expression(true);
            } else if (!sig.params.empty() && sig.params.back().default_value) {
                fail("non-default argument follows default argument");
            }
            sig.params.push_back(std::move(p));
        }
        expect_op(")");
    }

    // Parses a body and records which special names it reads.
    Body parse_macro_body(MacroSignature& sig, std::string_view end) {
        // The pointer stays on the stack while the body is read, so the signature must not move;
        // callers pass one inside a heap-allocated node. Default values were parsed before this
        // point, so names read in them do not mark this signature.
        open_signatures_.push_back(&sig);
        Body body = parse_statements({end}, true);
        open_signatures_.pop_back();
        return body;
    }

    StmtPtr parse_macro() {
        auto node = std::make_unique<Macro>(next().line);
        node->name = parse_name_target();
        parse_signature(node->signature);
        node->body = parse_macro_body(node->signature, "endmacro");
        return node;
    }

    // A parenthesis right after the tag word is taken as the parameter list, as in `call(row)
    // table(rows)`; the called expression comes after it.
    StmtPtr parse_call_block() {
        auto node = std::make_unique<CallBlock>(next().line);
        if (at_op("(")) parse_signature(node->signature);
        ExprPtr call = parse_expression(true);
        // Uses the tag's line, as the cursor is already past the expression. The check also makes
        // the cast below valid, and release() hands ownership to the typed pointer.
        if (call->kind != Expr::Kind::Call) fail("expected call", node->line);
        node->call.reset(static_cast<Call*>(call.release()));
        node->body = parse_macro_body(node->signature, "endcall");
        return node;
    }

    StmtPtr parse_filter_block() {
        auto node = std::make_unique<FilterBlock>(next().line);
        // The first filter follows the tag word with no `|` in front, as in `filter upper|trim`.
        node->filter = parse_filter(nullptr, true);
        node->body = parse_statements({"endfilter"}, true);
        return node;
    }

    StmtPtr parse_autoescape() {
        auto node = std::make_unique<Autoescape>(next().line);
        node->enabled = parse_expression(true);
        node->body = parse_statements({"endautoescape"}, true);
        return node;
    }

    // `with context` / `without context`; false when neither follows.
    bool parse_context(bool& with_context) {
        // Both words must be there before either is consumed, so a lone `with` can still be an
        // imported name. When neither clause follows, with_context keeps the value it had.
        if ((at_name("with") || at_name("without")) && look().is_name("context")) {
            with_context = next().value == "with";
            next();
            return true;
        }
        return false;
    }

    StmtPtr parse_include() {
        auto node = std::make_unique<Include>(next().line);
        node->name = parse_expression(true);
        if (at_name("ignore") && look().is_name("missing")) {
            node->ignore_missing = true;
            next();
            next();
        }
        parse_context(node->with_context);
        return node;
    }

    StmtPtr parse_import() {
        auto node = std::make_unique<Import>(next().line);
        node->name = parse_expression(true);
        expect_name("as");
        node->target = parse_name_target();
        parse_context(node->with_context);
        return node;
    }

    StmtPtr parse_from() {
        auto node = std::make_unique<FromImport>(next().line);
        node->name = parse_expression(true);
        expect_name("import");
        for (;;) {
            if (!node->names.empty()) expect_op(",");
            // Called for its error: the current token is not a name, so this throws. A comma with
            // nothing after it ends up here.
            if (current().type != Type::Name) expect_identifier();
            // Tried before reading a name, so that `import a, with context` ends the list instead
            // of importing something called `with`.
            if (parse_context(node->with_context)) break;
            int line = current().line;
            std::string target = parse_name_target();
            // The line was saved before the name was consumed, so the error points at the name
            // itself.
            if (target[0] == '_') {
                throw TemplateAssertionError("names starting with an underline can not be imported", name_, line);
            }
            std::string alias = target;
            if (skip_name("as")) alias = parse_name_target();
            // Holds the name in the imported template first and the local name second; they are
            // equal when there is no `as`.
            node->names.emplace_back(std::move(target), std::move(alias));
            if (parse_context(node->with_context) || !at_op(",")) break;
        }
        return node;
    }

    // ---- assignment targets ----

    static bool is_constant_name(std::string_view n) {
        // These are the six spellings parse_primary() turns into constants. The two lists must
        // agree, or a template could assign a name that it can then not read back.
        return n == "true" || n == "false" || n == "none" || n == "True" || n == "False" || n == "None";
    }

    std::string parse_name_target() {
        std::string n = expect_identifier();
        if (is_constant_name(n)) fail("can't assign to 'const'");
        return n;
    }

    // Parentheses allow targets within targets, as in `for (a, b), c in rows`; the guard bounds
    // how deep they go.
    Target parse_target_primary() {
        Nesting nesting(*this);
        if (skip_op("(")) {
            Target t = parse_target_tuple({}, true);
            expect_op(")");
            return t;
        }
        Target t;
        t.name = parse_name_target();
        if (at_op(".")) fail("namespace assignment is not supported");
        return t;
    }

    // It is the comma that makes a tuple, not the parentheses: `a` and `(a)` give a plain target,
    // `a,` a tuple of one. Empty `()` gives an empty tuple, while no target at all is an error.
    Target parse_target_tuple(std::initializer_list<std::string_view> extra_end, bool parenthesised) {
        Target tuple;
        tuple.is_tuple = true;
        bool is_tuple = false;
        for (;;) {
            if (!tuple.items.empty()) expect_op(",");
            if (is_tuple_end(extra_end)) break;
            tuple.items.push_back(parse_target_primary());
            if (at_op(",")) {
                is_tuple = true;
            } else {
                break;
            }
        }
        if (!is_tuple) {
            if (tuple.items.empty()) {
                if (!parenthesised) fail("Expected an expression, got " + describe(current()));
                return tuple;
            }
            return std::move(tuple.items[0]);
        }
        return tuple;
    }

    Target parse_assign_target(bool with_tuple, std::initializer_list<std::string_view> extra_end) {
        if (!with_tuple) return parse_target_primary();
        return parse_target_tuple(extra_end, false);
    }

    // ---- expressions ----

    bool is_tuple_end(std::initializer_list<std::string_view> extra_end) const {
        // Asked before each item, so it decides where a trailing comma may end a tuple. A closing
        // parenthesis counts even if none was opened here; the caller then meets it and reports
        // it.
        Type t = current().type;
        if (t == Type::VariableEnd || t == Type::BlockEnd || t == Type::End || at_op(")")) return true;
        for (std::string_view e : extra_end) {
            if (at_name(e)) return true;
        }
        return false;
    }

    // Follows the same comma rule as targets: `1` returns the bare expression, `1,` a tuple of one
    // and `1, 2` a tuple of two. Only a parenthesised caller may have no items, which gives an
    // empty tuple.
    ExprPtr parse_tuple(bool with_condexpr, std::initializer_list<std::string_view> extra_end, bool parenthesised) {
        int line = current().line;
        std::vector<ExprPtr> args;
        bool is_tuple = false;
        for (;;) {
            if (!args.empty()) expect_op(",");
            if (is_tuple_end(extra_end)) break;
            args.push_back(parse_expression(with_condexpr));
            if (at_op(",")) {
                is_tuple = true;
            } else {
                break;
            }
            line = current().line;
        }
        if (!is_tuple) {
            if (!args.empty()) return std::move(args[0]);
            if (!parenthesised) fail("Expected an expression, got " + describe(current()));
        }
        auto node = std::make_unique<Sequence>(Expr::Kind::Tuple, line);
        node->items = std::move(args);
        return node;
    }

    // Callers pass false where a following `if` belongs to the statement. The guard counts each
    // expression held in another, such as an argument or a list item.
    ExprPtr parse_expression(bool with_condexpr) {
        Nesting nesting(*this);
        return with_condexpr ? parse_condexpr() : parse_or();
    }

    // Reads the value first and the test second, as written in `a if b else c`, while the node
    // takes the test first.
    ExprPtr parse_condexpr() {
        int line = current().line;
        ExprPtr expr1 = parse_or();
        Nesting nesting(*this, 0);
        while (skip_name("if")) {
            nesting.deeper();
            ExprPtr expr2 = parse_or();
            ExprPtr expr3;
            // The recursion groups to the right: `a if b else c if d else e` is `a if b else (c if
            // d else e)`. Without an `else`, expr3 stays null.
            if (skip_name("else")) expr3 = parse_condexpr();
            expr1 = std::make_unique<CondExpr>(std::move(expr2), std::move(expr1), std::move(expr3), line);
            line = current().line;
        }
        return expr1;
    }

    // Builds a left-leaning tree, so `a or b or c` is Or(Or(a, b), c). Each link adds a level of
    // depth to the tree although the loop does not recurse, which is why it is counted.
    ExprPtr parse_or() {
        int line = current().line;
        ExprPtr left = parse_and();
        Nesting nesting(*this, 0);
        while (skip_name("or")) {
            nesting.deeper();
            // Moving left in the same call that parses the right operand is sound: std::move is
            // only a cast, and the pointer is taken over once all arguments have been evaluated.
            left = std::make_unique<Logical>(Expr::Kind::Or, std::move(left), parse_and(), line);
            line = current().line;
        }
        return left;
    }

    ExprPtr parse_and() {
        int line = current().line;
        ExprPtr left = parse_not();
        Nesting nesting(*this, 0);
        while (skip_name("and")) {
            nesting.deeper();
            left = std::make_unique<Logical>(Expr::Kind::And, std::move(left), parse_not(), line);
            line = current().line;
        }
        return left;
    }

    // Binds more loosely than comparison, so `not a == b` negates the result of `a == b`. The
    // guard covers runs of `not`, which recurse here.
    ExprPtr parse_not() {
        if (at_name("not")) {
            Nesting nesting(*this);
            int line = next().line;
            return std::make_unique<Unary>(Expr::Kind::Not, parse_not(), line);
        }
        return parse_compare();
    }

    // A chain stays in one flat node: `1 < x <= 10` holds 1 and the pairs (Lt, x) and (Le, 10).
    // That is why it adds no nesting.
    ExprPtr parse_compare() {
        int line = current().line;
        ExprPtr expr = parse_math1();
        std::unique_ptr<Compare> cmp;
        for (;;) {
            Compare::Op op;
            if (at_op("==")) {
                op = Compare::Op::Eq;
            } else if (at_op("!=")) {
                op = Compare::Op::Ne;
            } else if (at_op("<")) {
                op = Compare::Op::Lt;
            } else if (at_op("<=")) {
                op = Compare::Op::Le;
            } else if (at_op(">")) {
                op = Compare::Op::Gt;
            } else if (at_op(">=")) {
                op = Compare::Op::Ge;
            } else if (at_name("in")) {
                op = Compare::Op::In;
            } else if (at_name("not") && look().is_name("in")) {
                // Steps over `not`; the shared next() below then takes `in`, as it takes the other
                // operators.
                next();
                op = Compare::Op::NotIn;
            } else {
                break;
            }
            next();
            // The first operand moves into the node at the first operator. From then on expr is
            // empty, so cmp is what must be returned.
            if (!cmp) cmp = std::make_unique<Compare>(std::move(expr), line);
            cmp->rest.emplace_back(op, parse_math1());
        }
        if (cmp) return cmp;
        return expr;
    }

    // Groups from the left: `5 - 2 + 1` is (5 - 2) + 1, which is 4.
    ExprPtr parse_math1() {
        int line = current().line;
        ExprPtr left = parse_concat();
        Nesting nesting(*this, 0);
        while (at_op("+") || at_op("-")) {
            nesting.deeper();
            BinaryOp op = next().value == "+" ? BinaryOp::Add : BinaryOp::Sub;
            left = std::make_unique<Binary>(op, std::move(left), parse_concat(), line);
            line = current().line;
        }
        return left;
    }

    // Binds more tightly than `+` and more loosely than `*`, so `a + b ~ c` joins b and c first.
    // All operands go into one flat list, and a single operand is returned without a wrapper.
    ExprPtr parse_concat() {
        int line = current().line;
        ExprPtr first = parse_math2();
        if (!at_op("~")) return first;
        auto node = std::make_unique<Concat>(line);
        node->items.push_back(std::move(first));
        while (skip_op("~")) node->items.push_back(parse_math2());
        return node;
    }

    ExprPtr parse_math2() {
        int line = current().line;
        ExprPtr left = parse_pow();
        Nesting nesting(*this, 0);
        for (;;) {
            BinaryOp op;
            if (at_op("*")) {
                op = BinaryOp::Mul;
            } else if (at_op("/")) {
                op = BinaryOp::Div;
            } else if (at_op("//")) {
                op = BinaryOp::FloorDiv;
            } else if (at_op("%")) {
                op = BinaryOp::Mod;
            } else {
                break;
            }
            next();
            nesting.deeper();
            left = std::make_unique<Binary>(op, std::move(left), parse_pow(), line);
            line = current().line;
        }
        return left;
    }

    // Groups from the left, so `2 ** 3 ** 2` is (2 ** 3) ** 2, which is 64. A sign binds more
    // tightly than the power: `-2 ** 2` is (-2) ** 2, which is 4.
    ExprPtr parse_pow() {
        int line = current().line;
        ExprPtr left = parse_unary(true);
        Nesting nesting(*this, 0);
        while (skip_op("**")) {
            nesting.deeper();
            left = std::make_unique<Binary>(BinaryOp::Pow, std::move(left), parse_unary(true), line);
            line = current().line;
        }
        return left;
    }

    // Filters are held back from the signed operand and applied to the whole, so `-1|abs` filters
    // -1. Attributes, subscripts and calls bind first: `-a.b` negates a.b.
    ExprPtr parse_unary(bool with_filter) {
        int line = current().line;
        // Together with the guard in parse_expression(), each pair of parentheses costs two
        // levels. A print of a bare name reaches 2 and n pairs around it reach 2n + 2, so 99 pairs
        // just fit at 200.
        Nesting nesting(*this);
        ExprPtr node;
        if (skip_op("-")) {
            node = std::make_unique<Unary>(Expr::Kind::Neg, parse_unary(false), line);
        } else if (skip_op("+")) {
            node = std::make_unique<Unary>(Expr::Kind::Pos, parse_unary(false), line);
        } else {
            node = parse_primary();
        }
        node = parse_postfix(std::move(node));
        if (with_filter) node = parse_filter_expr(std::move(node));
        return node;
    }

    ExprPtr parse_primary() {
        const Token& t = current();
        int line = t.line;
        switch (t.type) {
            case Type::Name: {
                next();
                if (t.value == "true" || t.value == "True") return std::make_unique<Const>(Object::boolean(true), line);
                if (t.value == "false" || t.value == "False") return std::make_unique<Const>(Object::boolean(false), line);
                if (t.value == "none" || t.value == "None") return std::make_unique<Const>(Object::none(), line);
                // Marks all open signatures, not just the innermost one: `caller` read in a call
                // block inside a macro is noted for both.
                for (MacroSignature* sig : open_signatures_) {
                    if (t.value == "caller") sig->uses_caller = true;
                    if (t.value == "varargs") sig->uses_varargs = true;
                    if (t.value == "kwargs") sig->uses_kwargs = true;
                }
                return std::make_unique<Name>(t.value, line);
            }
            case Type::String: {
                // Neighbouring string literals join into one constant: `"a" "b"` is "ab".
                std::string s = next().value;
                while (current().type == Type::String) s += next().value;
                return std::make_unique<Const>(Object::text(std::move(s)), line);
            }
            case Type::Integer: return std::make_unique<Const>(Object::integer(next().int_value), line);
            case Type::Float: return std::make_unique<Const>(Object::number(next().float_value), line);
            case Type::Operator:
                if (t.value == "(") {
                    next();
                    // Here the parentheses may hold a single expression, a tuple or nothing, and
                    // nothing gives an empty tuple.
                    ExprPtr node = parse_tuple(true, {}, true);
                    expect_op(")");
                    return node;
                }
                if (t.value == "[") return parse_list();
                if (t.value == "{") return parse_dict();
                break;
            default: break;
        }
        unexpected();
    }

    ExprPtr parse_list() {
        auto node = std::make_unique<Sequence>(Expr::Kind::List, next().line);
        while (!at_op("]")) {
            if (!node->items.empty()) expect_op(",");
            // The second check lets a list end in a comma: `[1, 2,]` has two items. `[,]` still
            // fails, because the first item is parsed before any comma is accepted.
            if (at_op("]")) break;
            node->items.push_back(parse_expression(true));
        }
        expect_op("]");
        return node;
    }

    // Accepts a trailing comma as lists do. Pairs keep their source order, and equal keys are both
    // kept, as no keys are compared here.
    ExprPtr parse_dict() {
        auto node = std::make_unique<DictLit>(next().line);
        while (!at_op("}")) {
            if (!node->items.empty()) expect_op(",");
            if (at_op("}")) break;
            ExprPtr key = parse_expression(true);
            expect_op(":");
            node->items.emplace_back(std::move(key), parse_expression(true));
        }
        expect_op("}");
        return node;
    }

    // Applies links from left to right, each wrapping what came before: in `a.b[0](c)` the call is
    // the outermost node. Every link deepens the tree, so each one is counted.
    ExprPtr parse_postfix(ExprPtr node) {
        Nesting nesting(*this, 0);
        for (;;) {
            if (at_op(".") || at_op("[")) {
                nesting.deeper();
                node = parse_subscript(std::move(node));
            } else if (at_op("(")) {
                nesting.deeper();
                node = parse_call(std::move(node));
            } else {
                return node;
            }
        }
    }

    // Filters and tests may alternate, as in `x|f is t|g`. parse_filter() counts its own links, so
    // that branch does not count them again.
    ExprPtr parse_filter_expr(ExprPtr node) {
        Nesting nesting(*this, 0);
        for (;;) {
            if (at_op("|")) {
                node = parse_filter(std::move(node), false);
            } else if (at_name("is")) {
                nesting.deeper();
                node = parse_test(std::move(node));
            } else if (at_op("(")) {
                nesting.deeper();
                node = parse_call(std::move(node));
            } else {
                return node;
            }
        }
    }

    ExprPtr parse_subscript(ExprPtr node) {
        const Token& t = next();
        int line = t.line;
        if (t.value == ".") {
            const Token& attr = next();
            if (attr.type == Type::Name) return std::make_unique<GetAttr>(std::move(node), attr.value, line);
            // `a.0` becomes the same kind of node as `a[0]`, an item lookup with an integer key.
            if (attr.type == Type::Integer) {
                return std::make_unique<GetItem>(std::move(node), std::make_unique<Const>(Object::integer(attr.int_value), line), line);
            }
            fail("expected name or number", attr.line);
        }
        std::vector<ExprPtr> args;
        while (!at_op("]")) {
            if (!args.empty()) expect_op(",");
            args.push_back(parse_subscribed());
        }
        expect_op("]");
        // One subscript is used as the key itself. `a[1, 2]` looks up a tuple, and `a[]` an empty
        // tuple.
        if (args.size() == 1) return std::make_unique<GetItem>(std::move(node), std::move(args[0]), line);
        auto tuple = std::make_unique<Sequence>(Expr::Kind::Tuple, line);
        tuple->items = std::move(args);
        return std::make_unique<GetItem>(std::move(node), std::move(tuple), line);
    }

    // Returns a plain expression unless a colon turns up. `1:5:2` sets start, stop and step; a
    // part left out stays unset, so `:5` has just a stop.
    ExprPtr parse_subscribed() {
        int line = current().line;
        auto slice = std::make_unique<Slice>(line);
        if (at_op(":")) {
            next();
        } else {
            ExprPtr first = parse_expression(true);
            if (!at_op(":")) return first;
            next();
            slice->start = std::move(first);
        }
        if (!at_op(":") && !at_op("]") && !at_op(",")) slice->stop = parse_expression(true);
        if (skip_op(":")) {
            if (!at_op("]") && !at_op(",")) slice->step = parse_expression(true);
        }
        return slice;
    }

    // Enforces the argument order: positional ones come before any keyword or `*`, keywords may
    // still follow `*`, and `**` must be last. Both `*` and `**` may appear once. A trailing comma
    // is allowed.
    void parse_call_args(Arguments& args) {
        expect_op("(");
        auto ensure = [&](bool ok) {
            if (!ok) fail("invalid syntax for function call expression");
        };
        bool first = true;
        while (!at_op(")")) {
            if (!first) {
                expect_op(",");
                if (at_op(")")) break;
            }
            first = false;
            if (skip_op("*")) {
                ensure(!args.star_args && !args.star_kwargs);
                args.star_args = parse_expression(true);
            } else if (skip_op("**")) {
                ensure(!args.star_kwargs);
                args.star_kwargs = parse_expression(true);
            } else if (current().type == Type::Name && look().is_op("=")) {
                // Looking one token ahead tells a keyword, `f(a=1)`, from a positional comparison,
                // `f(a == 1)`.
                ensure(!args.star_kwargs);
                std::string key = next().value;
                next();
                args.keywords.emplace_back(std::move(key), parse_expression(true));
            } else {
                ensure(!args.star_args && !args.star_kwargs && args.keywords.empty());
                args.positional.push_back(parse_expression(true));
            }
        }
        expect_op(")");
    }

    ExprPtr parse_call(ExprPtr node) {
        int line = current().line;
        auto call = std::make_unique<Call>(std::move(node), line);
        parse_call_args(call->args);
        return call;
    }

    std::string parse_dotted_name() {
        // A dotted filter or test name is kept as one string, dots included, and does not become
        // attribute lookups.
        std::string n = expect_identifier();
        while (skip_op(".")) n += "." + expect_identifier();
        return n;
    }

    // Wraps from the inside out: `x|a|b(1)` is filter b applied to the result of a. start_inline
    // excuses the first filter alone from its `|`, and is cleared at once so that the loop ends
    // when no more follow.
    ExprPtr parse_filter(ExprPtr node, bool start_inline) {
        Nesting nesting(*this, 0);
        while (at_op("|") || start_inline) {
            nesting.deeper();
            if (!start_inline) next();
            start_inline = false;
            int line = current().line;
            auto f = std::make_unique<Filter>(std::move(node), parse_dotted_name(), line);
            if (at_op("(")) parse_call_args(f->args);
            node = std::move(f);
        }
        return node;
    }

    // Starts on `is`. An argument may follow without parentheses, as in `x is divisibleby 3`;
    // `else`, `or` and `and` are excluded so that `x is defined and y` goes on as a logical
    // expression.
    ExprPtr parse_test(ExprPtr node) {
        int line = next().line;
        bool negated = skip_name("not");
        auto test = std::make_unique<Test>(std::move(node), parse_dotted_name(), line);
        const Token& t = current();
        if (at_op("(")) {
            parse_call_args(test->args);
        } else if ((t.type == Type::Name || t.type == Type::String || t.type == Type::Integer || t.type == Type::Float ||
                    at_op("[") || at_op("{")) &&
                   !at_name("else") && !at_name("or") && !at_name("and")) {
            if (at_name("is")) fail("You cannot chain multiple tests with is");
            // Takes a primary with its postfixes and no operators, so `x is divisibleby 3 + 1`
            // adds 1 to the result of the test.
            test->args.positional.push_back(parse_postfix(parse_primary()));
        }
        // `x is not t` is stored as Not around the plain test.
        if (negated) return std::make_unique<Unary>(Expr::Kind::Not, std::move(test), line);
        return test;
    }

    std::vector<Token> tokens_;
    // A reference, so the caller's string must outlive the parser.
    const std::string& name_;
    std::size_t pos_ = 0;
    int nesting_ = 0;
    // Borrowed pointers into nodes still under construction, outermost first.
    std::vector<MacroSignature*> open_signatures_;
};

}  // namespace

// The whole text is tokenised before parsing starts, so an error from the tokenizer comes before
// any error from the parser. Reported lines are those of the normalised text.
ast::Body parse_template(std::string_view source, const std::string& template_name) {
    std::string normalised = normalise_source(source);
    return Parser(tokenize(normalised, template_name), template_name).run();
}

}  // namespace quvenor::templating
