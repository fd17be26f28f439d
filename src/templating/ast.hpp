// The parsed form of a template: expression and statement nodes.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "templating/object.hpp"
#include "templating/operators.hpp"

namespace quvenor::templating::ast {

// Declared ahead because the nodes are recursive: the pointer aliases have to exist before the
// structs that hold them.
struct Expr;
struct Stmt;
using ExprPtr = std::unique_ptr<Expr>;
using StmtPtr = std::unique_ptr<Stmt>;
using Body = std::vector<StmtPtr>;

// Common base of the expression nodes. The constructor sets `kind`, so a visitor can switch on it
// and static_cast to the matching struct; a new node type therefore needs its own enumerator or
// must share one whose struct has the same layout of members.
struct Expr {
    enum class Kind {
        Const, Name, List, Tuple, Dict, GetAttr, GetItem, Slice, Call, Filter, Test,
        Not, Neg, Pos, And, Or, Binary, Concat, Compare, CondExpr
    };
    Kind kind;
    int line;
    Expr(Kind k, int l) : kind(k), line(l) {}
    // Children are owned through ExprPtr and deleted as Expr, which is undefined behaviour for a
    // derived node unless this destructor is virtual.
    virtual ~Expr() = default;
};

struct Const : Expr {
    Object value;
    Const(Object v, int l) : Expr(Kind::Const, l), value(std::move(v)) {}
};

struct Name : Expr {
    std::string name;
    Name(std::string n, int l) : Expr(Kind::Name, l), name(std::move(n)) {}
};

// List and tuple literals.
struct Sequence : Expr {
    std::vector<ExprPtr> items;
    // The kind is passed in because List and Tuple share this struct and differ in nothing else.
    Sequence(Kind k, int l) : Expr(k, l) {}
};

struct DictLit : Expr {
    // A vector of pairs rather than a map keeps the entries in the order they were added and does
    // not merge duplicate keys.
    std::vector<std::pair<ExprPtr, ExprPtr>> items;
    explicit DictLit(int l) : Expr(Kind::Dict, l) {}
};

struct GetAttr : Expr {
    ExprPtr obj;
    std::string attr;
    GetAttr(ExprPtr o, std::string a, int l) : Expr(Kind::GetAttr, l), obj(std::move(o)), attr(std::move(a)) {}
};

struct GetItem : Expr {
    ExprPtr obj;
    ExprPtr key;  // a Slice node for x[a:b:c]
    GetItem(ExprPtr o, ExprPtr k, int l) : Expr(Kind::GetItem, l), obj(std::move(o)), key(std::move(k)) {}
};

struct Slice : Expr {
    ExprPtr start, stop, step;  // null when left out
    explicit Slice(int l) : Expr(Kind::Slice, l) {}
};

// The arguments of a call, filter or test. Positional and keyword arguments keep the order they
// were added in, and the two star members stay null when the call has none.
struct Arguments {
    std::vector<ExprPtr> positional;
    std::vector<std::pair<std::string, ExprPtr>> keywords;
    ExprPtr star_args;
    ExprPtr star_kwargs;
};

struct Call : Expr {
    ExprPtr callee;
    Arguments args;
    Call(ExprPtr c, int l) : Expr(Kind::Call, l), callee(std::move(c)) {}
};

// `value|name(args)`; `value` is null for the filter of a filter block or set block.
struct Filter : Expr {
    ExprPtr value;
    std::string name;
    Arguments args;
    Filter(ExprPtr v, std::string n, int l) : Expr(Kind::Filter, l), value(std::move(v)), name(std::move(n)) {}
};

struct Test : Expr {
    ExprPtr value;
    std::string name;
    Arguments args;
    Test(ExprPtr v, std::string n, int l) : Expr(Kind::Test, l), value(std::move(v)), name(std::move(n)) {}
};

// Stands for Not, Neg and Pos, which have no struct of their own; `kind` tells which one it is.
struct Unary : Expr {
    ExprPtr operand;
    Unary(Kind k, ExprPtr o, int l) : Expr(k, l), operand(std::move(o)) {}
};

// `and` / `or`.
struct Logical : Expr {
    ExprPtr left, right;
    Logical(Kind k, ExprPtr a, ExprPtr b, int l) : Expr(k, l), left(std::move(a)), right(std::move(b)) {}
};

struct Binary : Expr {
    BinaryOp op;
    ExprPtr left, right;
    Binary(BinaryOp o, ExprPtr a, ExprPtr b, int l)
        : Expr(Kind::Binary, l), op(o), left(std::move(a)), right(std::move(b)) {}
};

// Holds a run of joined operands flat in one vector instead of nesting pairs, so a long chain adds
// no depth to the tree.
struct Concat : Expr {
    std::vector<ExprPtr> items;
    explicit Concat(int l) : Expr(Kind::Concat, l) {}
};

struct Compare : Expr {
    enum class Op { Eq, Ne, Lt, Le, Gt, Ge, In, NotIn };
    ExprPtr first;
    // A chained comparison is one node: `a < b <= c` has first = a and rest = {(Lt, b), (Le, c)}.
    // Each operator compares the operand before it with the one stored beside it, so the middle
    // operand appears once.
    std::vector<std::pair<Op, ExprPtr>> rest;
    explicit Compare(ExprPtr f, int l) : Expr(Kind::Compare, l), first(std::move(f)) {}
};

struct CondExpr : Expr {
    ExprPtr test, then, otherwise;  // otherwise may be null
    CondExpr(ExprPtr t, ExprPtr a, ExprPtr b, int l)
        : Expr(Kind::CondExpr, l), test(std::move(t)), then(std::move(a)), otherwise(std::move(b)) {}
};

// Assignment targets: a name or a (nested) tuple of names.
struct Target {
    std::string name;
    // Nested targets by value: `a, (b, c)` is a tuple target whose items are the name a and
    // another tuple target with b and c. std::vector accepts the still incomplete Target here
    // since C++17.
    std::vector<Target> items;
    // Says which of the two members above counts; the other one is left empty.
    bool is_tuple = false;
};

// Common base of the statement nodes, with the same tag and virtual destructor scheme as Expr. The
// derived constructors take just the line, so pointer members start out null and whoever builds
// the node has to fill in the required ones.
struct Stmt {
    enum class Kind {
        Output, If, For, Set, SetBlock, With, Macro, CallBlock, FilterBlock, Autoescape, Include, Import, FromImport
    };
    Kind kind;
    int line;
    Stmt(Kind k, int l) : kind(k), line(l) {}
    virtual ~Stmt() = default;
};

// Literal text (node null) or a {{ }} expression, in order.
struct OutputPiece {
    std::string text;
    ExprPtr expr;
};

struct Output : Stmt {
    std::vector<OutputPiece> pieces;
    explicit Output(int l) : Stmt(Kind::Output, l) {}
};

struct If : Stmt {
    // Kept in source order, since the first condition that holds decides which body is used.
    std::vector<std::pair<ExprPtr, Body>> branches;  // if and elifs
    Body otherwise;
    explicit If(int l) : Stmt(Kind::If, l) {}
};

struct For : Stmt {
    Target target;
    ExprPtr iter;
    ExprPtr filter;  // `if` clause, may be null
    Body body;
    Body otherwise;
    explicit For(int l) : Stmt(Kind::For, l) {}
};

struct Set : Stmt {
    Target target;
    ExprPtr value;
    explicit Set(int l) : Stmt(Kind::Set, l) {}
};

struct SetBlock : Stmt {
    Target target;
    // For `a|b` the outer node is Filter b, its value is Filter a, and the value of a is null, the
    // place where the captured body text goes in.
    ExprPtr filter;  // a Filter chain with a null innermost value, or null
    Body body;
    explicit SetBlock(int l) : Stmt(Kind::SetBlock, l) {}
};

struct With : Stmt {
    std::vector<std::pair<Target, ExprPtr>> bindings;
    Body body;
    explicit With(int l) : Stmt(Kind::With, l) {}
};

struct Parameter {
    std::string name;
    ExprPtr default_value;  // may be null
};

// What a macro or caller body reads of the special names.
struct MacroSignature {
    std::vector<Parameter> params;
    bool uses_caller = false;
    bool uses_varargs = false;
    bool uses_kwargs = false;
};

struct Macro : Stmt {
    std::string name;
    MacroSignature signature;
    Body body;
    explicit Macro(int l) : Stmt(Kind::Macro, l) {}
};

struct CallBlock : Stmt {
    // Typed as Call rather than ExprPtr, so the callee and arguments can be reached without a
    // cast.
    std::unique_ptr<Call> call;
    MacroSignature signature;  // of the caller
    Body body;
    explicit CallBlock(int l) : Stmt(Kind::CallBlock, l) {}
};

struct FilterBlock : Stmt {
    ExprPtr filter;  // a Filter chain with a null innermost value
    Body body;
    explicit FilterBlock(int l) : Stmt(Kind::FilterBlock, l) {}
};

struct Autoescape : Stmt {
    ExprPtr enabled;
    Body body;
    explicit Autoescape(int l) : Stmt(Kind::Autoescape, l) {}
};

struct Include : Stmt {
    ExprPtr name;
    bool ignore_missing = false;
    // On by default here, while Import and FromImport start with it off, as in Jinja: an included
    // template sees the current variables unless told otherwise, an imported one does not.
    bool with_context = true;
    explicit Include(int l) : Stmt(Kind::Include, l) {}
};

struct Import : Stmt {
    ExprPtr name;
    std::string target;
    bool with_context = false;
    explicit Import(int l) : Stmt(Kind::Import, l) {}
};

struct FromImport : Stmt {
    ExprPtr name;
    std::vector<std::pair<std::string, std::string>> names;  // (name, alias)
    bool with_context = false;
    explicit FromImport(int l) : Stmt(Kind::FromImport, l) {}
};

}  // namespace quvenor::templating::ast
