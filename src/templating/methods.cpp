/*
 * Supplies the methods that templates can call on built-in values, with a version of Python's
 * str.format behind one of them. method_attribute maps the kind of a value and a name to a
 * callable; arguments are checked when that is called, not at lookup. Formatter walks a format
 * string, fetches the argument of each field and hands it to format_value, which chooses the
 * formatting by kind.
 */
#include "templating/methods.hpp"

#include <cctype>

#include "core/errors.hpp"
#include "core/pycall.hpp"
#include "core/pytext.hpp"
#include "templating/datetime.hpp"
#include "templating/text.hpp"

namespace quvenor::templating {

namespace {

using Kind = Object::Kind;

Object bound_method(std::string name, std::string owner, BuiltinFunction::Body body) {
    return Object::callable(std::make_shared<const BuiltinFunction>(std::move(name), std::move(owner), std::move(body)));
}

// The name is used in two forms: bare, such as "items", for the function itself, and qualified,
// such as "dict.items", for its argument errors. `dict` is captured by value because the callable
// can outlive the reference passed in.
Object dict_view_method(const Object& dict, std::string_view name, Kind which) {
    std::string qualified = "dict." + std::string(name);
    return bound_method(std::string(name), "dict", [dict, which, qualified](CallArgs& args) {
        expect_no_arguments(args, qualified);
        return Object::dict_view(which, dict);
    });
}

// Number of arguments given, keywords included, for the error messages of methods that take
// exactly one positional argument.
std::size_t expected_args(const CallArgs& args) { return args.positional.size() + args.keywords.size(); }

bool is_digits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    }
    return true;
}

// State of one format call. A spec with fields of its own is run on the same object, so it shares
// the argument numbering. The arguments are borrowed and must outlive the formatter.
class Formatter {
public:
    Formatter(const CallArgs& args, bool escape_values) : args_(args), escape_(escape_values) {}

    std::string run(std::string_view fmt, int depth) {
        std::string out;
        std::size_t i = 0, n = fmt.size();
        while (i < n) {
            char c = fmt[i];
            if (c == '{') {
                // Doubled braces are tested before a field is opened: "{{{0}}}" gives "{", then
                // field 0, then "}".
                if (i + 1 < n && fmt[i + 1] == '{') {
                    out += '{';
                    i += 2;
                    continue;
                }
                if (i + 1 == n) throw core::ValueError("Single '{' encountered in format string");
                // Counting the braces finds the end of this field and not that of a nested one:
                // for "{0:{1}}" the field text is "0:{1}".
                std::size_t j = i + 1;
                int nesting = 1;
                for (; j < n; ++j) {
                    if (fmt[j] == '{') {
                        ++nesting;
                    } else if (fmt[j] == '}' && --nesting == 0) {
                        break;
                    }
                }
                if (j >= n) throw core::ValueError("expected '}' before end of string");
                field(out, fmt.substr(i + 1, j - i - 1), depth);
                i = j + 1;
            } else if (c == '}') {
                if (i + 1 < n && fmt[i + 1] == '}') {
                    out += '}';
                    i += 2;
                    continue;
                }
                throw core::ValueError("Single '}' encountered in format string");
            } else {
                out += c;
                ++i;
            }
        }
        return out;
    }

private:
    void field(std::string& out, std::string_view f, int depth) {
        if (depth > 1) throw core::ValueError("Max string recursion exceeded");
        // For "0!r:>5" end is 1, the conversion is "r", rest moves on to 3 and the spec is ">5".
        // With neither mark the whole text is the name.
        std::size_t end = f.find_first_of("!:");
        std::string_view name = f.substr(0, end);
        char conversion = 0;
        std::string_view spec;
        if (end != std::string_view::npos) {
            std::size_t rest = end;
            if (f[rest] == '!') {
                if (rest + 1 >= f.size()) throw core::ValueError("end of string while looking for conversion specifier");
                conversion = f[rest + 1];
                rest += 2;
                if (rest < f.size() && f[rest] != ':') throw core::ValueError("expected ':' after conversion specifier");
            }
            if (rest < f.size()) spec = f.substr(rest + 1);
        }
        // Must come before the spec is built, since both draw on the same counter: in "{:{}}" the
        // first argument is the value and the second supplies its spec.
        Object value = argument(name);
        if (conversion == 's') {
            value = Object::text(to_str(value));
        } else if (conversion == 'r' || conversion == 'a') {
            value = Object::text(to_repr(value));
        } else if (conversion) {
            throw core::ValueError(std::string("Unknown conversion specifier ") + conversion);
        }
        // A spec may hold fields, but their own specs may not: "{0:{1}}" runs its spec at depth 1,
        // while "{0:{1:{2}}}" reaches depth 2 and throws.
        std::string built_spec = spec.find('{') == std::string_view::npos ? std::string(spec) : run(spec, depth + 1);
        std::string text = format_value(value, built_spec);
        // Looks at the value after conversion. "!s" and "!r" turn markup into plain text, so a
        // converted value is escaped even if it was markup before.
        if (escape_ && !value.is_markup()) {
            append_escaped(out, text);
        } else {
            out += text;
        }
    }

    Object argument(std::string_view name) {
        if (name.find_first_of(".[") != std::string_view::npos) {
            throw core::ValueError("attribute and item access in format fields is not supported");
        }
        // Mixing "{}" with "{0}" fails with str.format's own texts, word for word.
        if (name.empty()) {
            if (manual_) throw core::ValueError("cannot switch from manual field specification to automatic field numbering");
            automatic_ = true;
            return positional(next_++);
        }
        // Numbered fields set manual_ and empty ones automatic_, and each refuses the other.
        // Keyword names set neither, so they can be mixed with both.
        if (is_digits(name)) {
            if (automatic_) throw core::ValueError("cannot switch from automatic field numbering to manual field specification");
            manual_ = true;
            return positional(std::stoull(std::string(name)));
        }
        for (const auto& [k, v] : args_.keywords) {
            if (k == name) return v;
        }
        throw core::KeyError(core::py::repr_str(name));
    }

    Object positional(std::size_t index) {
        if (index >= args_.positional.size()) {
            throw core::IndexError("Replacement index " + std::to_string(index) +
                                   " out of range for positional args tuple");
        }
        return args_.positional[index];
    }

    const CallArgs& args_;
    bool escape_;
    // At most one of these two flags gets set, because argument() throws before it would set the
    // second.
    bool automatic_ = false;
    bool manual_ = false;
    std::size_t next_ = 0;
};

}  // namespace

// A method of a dict shows as "<built-in method items of dict object>".
std::string BuiltinFunction::repr() const {
    if (owner_.empty()) return "<built-in function " + name_ + ">";
    return "<built-in method " + name_ + " of " + owner_ + " object>";
}

void expect_no_arguments(const CallArgs& args, const std::string& qualified_name) {
    // Keywords are checked first, so a call with both kinds of argument gets the keyword message.
    if (!args.keywords.empty()) throw core::TypeError(core::py::no_keyword_arguments(qualified_name));
    if (!args.positional.empty()) {
        throw core::TypeError(core::py::takes_given(qualified_name, "no arguments", args.positional.size()));
    }
}

std::string format_value(const Object& v, std::string_view spec) {
    switch (v.kind()) {
        case Kind::None:
        case Kind::Bool:
        case Kind::Int:
        case Kind::Float: return core::py::format(*v.to_core(), spec);
        case Kind::Str:
        case Kind::Markup:
            // With no spec the text is returned directly, without going through core::Value.
            if (spec.empty()) return v.str_ref();
            return core::py::format(core::Value(v.str()), spec);
        case Kind::DateTime:
            if (spec.empty()) return to_str(v);
            // For a date and time the spec is itself the strftime pattern.
            return strftime_text(v.as_datetime(), spec);
        default:
            if (spec.empty()) return to_str(v);
            // Kinds not named above accept only an empty spec, which gives their plain string
            // form.
            throw core::TypeError("unsupported format string passed to " + type_name(v) + ".__format__");
    }
}

std::string format_text(std::string_view fmt, const CallArgs& args, bool escape_values) {
    return Formatter(args, escape_values).run(fmt, 0);
}

// nullopt means that this kind has no method of that name. Lambdas that need the object capture it
// by value, since they are called after this function has returned.
std::optional<Object> method_attribute(const Object& obj, std::string_view name) {
    switch (obj.kind()) {
        case Kind::Dict:
            if (name == "items") return dict_view_method(obj, name, Kind::DictItems);
            if (name == "keys") return dict_view_method(obj, name, Kind::DictKeys);
            if (name == "values") return dict_view_method(obj, name, Kind::DictValues);
            return std::nullopt;
        case Kind::Str:
        case Kind::Markup:
            if (name != "format") return std::nullopt;
            return bound_method("format", type_name(obj), [obj](CallArgs& args) {
                // Escaping the arguments and marking the result both depend on obj.is_markup(),
                // and the two have to stay together: markup made from unescaped values would put
                // their raw text into the output.
                std::string s = format_text(obj.str(), args, obj.is_markup());
                return obj.is_markup() ? Object::markup(std::move(s)) : Object::text(std::move(s));
            });
        case Kind::DateTimeClass:
            if (name == "fromtimestamp") {
                return bound_method("fromtimestamp", "type", [](CallArgs& args) {
                    // A keyword argument is refused even when it is the only one given, and the
                    // message counts it.
                    if (!args.keywords.empty() || args.positional.size() != 1) {
                        throw core::TypeError(core::py::takes_given("fromtimestamp", "exactly 1 positional argument",
                                                                    expected_args(args)));
                    }
                    return Object::datetime(std::make_shared<const DateTime>(datetime_from_timestamp(args.positional[0])));
                });
            }
            if (name == "utcfromtimestamp") {
                return bound_method("utcfromtimestamp", "type", [](CallArgs& args) {
                    // Keywords get a message of their own here, so the count reported below covers
                    // positional arguments alone.
                    if (!args.keywords.empty()) throw core::TypeError(core::py::no_keyword_arguments("utcfromtimestamp"));
                    if (args.positional.size() != 1) {
                        throw core::TypeError(
                            core::py::takes_given("utcfromtimestamp", "exactly 1 argument", args.positional.size()));
                    }
                    return Object::datetime(
                        std::make_shared<const DateTime>(datetime_from_utc_timestamp(args.positional[0])));
                });
            }
            return std::nullopt;
        case Kind::DateTime:
            if (name != "strftime") return std::nullopt;
            return bound_method("strftime", "datetime.datetime", [obj](CallArgs& args) {
                if (!args.keywords.empty() || args.positional.size() != 1) {
                    throw core::TypeError(core::py::takes_given("strftime", "exactly 1 argument", expected_args(args)));
                }
                const Object& f = args.positional[0];
                // Checked before f.str() is used as the pattern; plain text and other kinds are
                // told apart by is_text().
                if (!f.is_text()) {
                    throw core::TypeError("strftime() argument 1 must be str, not " + type_name(f));
                }
                return Object::text(strftime_text(obj.as_datetime(), f.str()));
            });
        default: return std::nullopt;
    }
}

}  // namespace quvenor::templating
