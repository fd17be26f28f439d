/*
 * Turns run-time values into text by switching on their kind, either as Python's str or as its
 * repr. The two forms call each other: append_str hands containers to the helpers here, these call
 * to_repr on each element, and to_repr falls back to to_str for kinds whose two forms agree.
 * Nested values thus unfold by recursion, with strings quoted inside a container but bare at the
 * top. The escaping functions build on to_str and let Markup through unchanged, so text is not
 * escaped twice. Apart from the output string that the append functions extend, no state is
 * shared.
 */
#include "templating/text.hpp"

#include <cstdio>

#include "core/pytext.hpp"
#include "templating/loop.hpp"

namespace quvenor::templating {

namespace {

using Kind = Object::Kind;

// Elements go through to_repr, not to_str, so a list holding the string a prints as ['a'] and not
// as [a].
void append_seq_repr(std::string& out, const Object& v) {
    bool tuple = v.kind() == Kind::Tuple;
    out += tuple ? '(' : '[';
    std::size_t n = v.seq_size();
    for (std::size_t i = 0; i < n; ++i) {
        if (i) out += ", ";
        out += to_repr(v.seq_at(i));
    }
    // A tuple of one needs the trailing comma, as in (1,), because (1) would read as a plain
    // number in parentheses.
    if (tuple && n == 1) out += ',';
    out += tuple ? ')' : ']';
}

void append_dict_repr(std::string& out, const Object& v) {
    out += '{';
    bool first = true;
    v.dict_each([&](const Object& k, const Object& val) {
        if (!first) out += ", ";
        first = false;
        out += to_repr(k);
        out += ": ";
        out += to_repr(val);
    });
    out += '}';
}

// One walk over the underlying dict serves the three views: items print as pairs, as in
// dict_items([('a', 1)]), while keys and values print one side of each entry.
void append_view(std::string& out, const Object& v) {
    const Object& d = v.view_dict();
    out += v.kind() == Kind::DictItems ? "dict_items([" : v.kind() == Kind::DictKeys ? "dict_keys([" : "dict_values([";
    bool first = true;
    d.dict_each([&](const Object& k, const Object& val) {
        if (!first) out += ", ";
        first = false;
        if (v.kind() == Kind::DictItems) {
            out += '(' + to_repr(k) + ", " + to_repr(val) + ')';
        } else {
            out += to_repr(v.kind() == Kind::DictKeys ? k : val);
        }
    });
    out += "])";
}

std::string datetime_text(const DateTime& d) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", d.year, d.month, d.day, d.hour, d.minute,
                  d.second);
    std::string s = buf;
    // The fraction appears only when it is not zero, padded to six digits: 5 microseconds give
    // ".000005", since without the padding ".5" would read as half a second.
    if (d.microsecond) {
        std::snprintf(buf, sizeof buf, ".%06d", d.microsecond);
        s += buf;
    }
    return s;
}

std::string datetime_repr(const DateTime& d) {
    std::string s = "datetime.datetime(" + std::to_string(d.year) + ", " + std::to_string(d.month) + ", " +
                    std::to_string(d.day) + ", " + std::to_string(d.hour) + ", " + std::to_string(d.minute);
    // Arguments are positional, so a zero second must still be printed when microseconds follow:
    // second 0 and microsecond 5 end in ", 0, 5)". When both are zero, both are left out.
    if (d.second || d.microsecond) s += ", " + std::to_string(d.second);
    if (d.microsecond) s += ", " + std::to_string(d.microsecond);
    return s + ")";
}

}  // namespace

// Appends to out and never clears it, so callers can build output piece by piece. Undefined adds
// nothing.
void append_str(std::string& out, const Object& v) {
    switch (v.kind()) {
        case Kind::Undefined: return;
        case Kind::None: out += "None"; return;
        case Kind::Bool: out += v.bool_value() ? "True" : "False"; return;
        case Kind::Int: out += std::to_string(v.int_value()); return;
        case Kind::Float: out += core::py::float_repr(v.float_value()); return;
        case Kind::Str:
        case Kind::Markup: out += v.str(); return;
        case Kind::List:
        case Kind::Tuple:
        case Kind::Dict:
            // A container backed by a core value is printed whole by the core repr; the local
            // helpers handle the ones without such a value.
            if (const core::Value* c = v.core_value()) {
                out += core::py::repr(*c);
            } else if (v.is_dict()) {
                append_dict_repr(out, v);
            } else {
                append_seq_repr(out, v);
            }
            return;
        case Kind::Range:
            out += "range(" + std::to_string(v.range_start()) + ", " + std::to_string(v.range_stop());
            // Start and stop are printed in every case, but a step of 1 is dropped: range(0, 5),
            // against range(0, 5, 2).
            if (v.range_step() != 1) out += ", " + std::to_string(v.range_step());
            out += ')';
            return;
        case Kind::DictItems:
        case Kind::DictKeys:
        case Kind::DictValues: append_view(out, v); return;
        case Kind::Callable: out += v.as_callable().repr(); return;
        case Kind::Loop: {
            const LoopState& l = v.as_loop();
            // index0 counts from zero, so the first of three passes prints as <LoopContext 1/3>.
            out += "<LoopContext " + std::to_string(l.index0 + 1) + "/" + std::to_string(l.length()) + ">";
            return;
        }
        case Kind::Module: out += v.as_module().body; return;
        case Kind::DateTime: out += datetime_text(v.as_datetime()); return;
        case Kind::DateTimeClass: out += "<class 'datetime.datetime'>"; return;
    }
}

std::string to_str(const Object& v) {
    if (v.is_text()) return v.str_ref();
    std::string s;
    append_str(s, v);
    return s;
}

// Only the kinds whose repr differs from their str get a case. Containers can take the default
// because append_str already writes their elements in repr form.
std::string to_repr(const Object& v) {
    switch (v.kind()) {
        case Kind::Undefined: return "Undefined";
        case Kind::Str: return core::py::repr_str(v.str());
        case Kind::Markup: return "Markup(" + core::py::repr_str(v.str()) + ")";
        case Kind::Module: return "<TemplateModule " + core::py::repr_str(v.as_module().template_name) + ">";
        case Kind::DateTime: return datetime_repr(v.as_datetime());
        default: return to_str(v);
    }
}

std::string type_name(const Object& v) {
    switch (v.kind()) {
        case Kind::Undefined: return "Undefined";
        case Kind::None: return "NoneType";
        case Kind::Bool: return "bool";
        case Kind::Int: return "int";
        case Kind::Float: return "float";
        case Kind::Str: return "str";
        case Kind::Markup: return "Markup";
        case Kind::List: return "list";
        case Kind::Tuple: return "tuple";
        case Kind::Dict: return "dict";
        case Kind::Range: return "range";
        case Kind::DictItems: return "dict_items";
        case Kind::DictKeys: return "dict_keys";
        case Kind::DictValues: return "dict_values";
        case Kind::Callable: return v.as_callable().type_name();
        case Kind::Loop: return "LoopContext";
        case Kind::Module: return "TemplateModule";
        case Kind::DateTime: return "datetime";
        case Kind::DateTimeClass: return "type";
    }
    // Reached only by a kind value that has no case above.
    return "object";
}

// None stands alone without the word "object", library types carry their module path, and the rest
// are built from type_name, so a dict gives "dict object".
std::string type_repr(const Object& v) {
    switch (v.kind()) {
        case Kind::None: return "None";
        case Kind::Undefined: return "jinja2.runtime.Undefined object";
        case Kind::Markup: return "markupsafe.Markup object";
        case Kind::Loop: return "jinja2.runtime.LoopContext object";
        case Kind::Module: return "jinja2.environment.TemplateModule object";
        case Kind::DateTime: return "datetime.datetime object";
        case Kind::Callable: return v.as_callable().type_repr();
        default: return type_name(v) + " object";
    }
}

// Copies unchanged stretches in one piece and puts an entity between them. For a<b, the stretch
// "a" is flushed at index 1, then "&lt;", and the tail "b" follows after the loop. Each input
// character is looked at once, so the & of an inserted entity is not escaped again.
void append_escaped(std::string& out, std::string_view s) {
    std::size_t start = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char* rep;
        switch (s[i]) {
            case '&': rep = "&amp;"; break;
            case '<': rep = "&lt;"; break;
            case '>': rep = "&gt;"; break;
            case '"': rep = "&#34;"; break;
            case '\'': rep = "&#39;"; break;
            // This continues the for loop, not the switch, so ordinary characters skip the flush
            // below and stay in the pending stretch.
            default: continue;
        }
        out.append(s.substr(start, i - start));
        out += rep;
        start = i + 1;
    }
    // When the last character was replaced, start equals s.size(), for which substr yields an
    // empty view.
    out.append(s.substr(start));
}

std::string escape_text(std::string_view s) {
    std::string out;
    // The input size is a lower bound, as every replacement is longer than the character it stands
    // for.
    out.reserve(s.size());
    append_escaped(out, s);
    return out;
}

Object escape(const Object& v) {
    if (v.is_markup()) return v;
    return Object::markup(escape_text(to_str(v)));
}

// Markup and a module's body go in as they are. A plain string is escaped straight into out,
// without the temporary string that the last branch needs for other kinds.
void append_markup(std::string& out, const Object& v) {
    if (v.is_markup()) {
        out += v.str();
    } else if (v.kind() == Kind::Str) {
        append_escaped(out, v.str());
    } else if (v.kind() == Kind::Module) {
        out += v.as_module().body;
    } else {
        append_escaped(out, to_str(v));
    }
}

}  // namespace quvenor::templating
