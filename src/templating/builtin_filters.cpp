// The language's own filters, with Jinja's semantics.
#include <cmath>

#include "core/errors.hpp"
#include "core/pycall.hpp"
#include "core/pytext.hpp"
#include "templating/access.hpp"
#include "templating/environment.hpp"
#include "templating/operators.hpp"
#include "templating/text.hpp"

namespace quvenor::templating {

namespace {

// Binds the filter's parameters by position or keyword; nullopt where neither gave one.
std::vector<std::optional<Object>> bind_params(const char* filter, CallArgs& args,
                                               std::initializer_list<const char*> names) {
    std::vector<std::optional<Object>> out(names.size());
    // Checked up front because the loop below reads no further than names.size() and would drop
    // surplus arguments silently. The counts include the filtered value: join with three arguments
    // reports 3 allowed and 4 given.
    if (args.positional.size() > names.size()) {
        // The filtered value is the first positional argument.
        throw core::TypeError(
            core::py::too_many_positional(filter, 1, names.size() + 1, args.positional.size() + 1));
    }
    std::size_t i = 0;
    for (const char* n : names) {
        if (i < args.positional.size()) {
            out[i] = args.positional[i];
            // The slot is already filled by position, so finding the same name among the keywords
            // means that it was given twice.
            if (args.take(n)) {
                throw core::TypeError(core::py::multiple_values(filter, n));
            }
        } else {
            out[i] = args.take(n);
        }
        ++i;
    }
    // Relies on take() having removed each keyword that was bound above; whatever is left matches
    // no parameter.
    if (!args.keywords.empty()) {
        throw core::TypeError(core::py::unexpected_keyword(filter, args.keywords.front().first));
    }
    return out;
}

// The fallback serves an argument that was not given. A value that was passed but is not int-like
// raises TypeError, which is why filter_truncate tests its leeway for None before calling this.
std::int64_t int_param(const std::optional<Object>& v, std::int64_t fallback) {
    if (!v) return fallback;
    // Tested before the type check so that an undefined variable is reported as undefined and not
    // as a wrong type.
    if (v->is_undefined()) v->fail_undefined();
    if (!v->is_int_like()) {
        throw core::TypeError("'" + type_name(*v) + "' object cannot be interpreted as an integer");
    }
    return v->int_value();
}

Object filter_length(const Object& v, CallArgs& args, const FilterContext&) {
    // An empty parameter list makes bind_params reject whatever arguments were given; the name
    // passed in is the one shown in the error message.
    bind_params("do_length", args, {});
    return Object::integer(static_cast<std::int64_t>(length(v)));
}

Object filter_list(const Object& v, CallArgs& args, const FilterContext&) {
    bind_params("sync_do_list", args, {});
    return Object::list(iterate(v));
}

Object filter_join(const Object& v, CallArgs& args, const FilterContext& ctx) {
    auto p = bind_params("sync_do_join", args, {"d", "attribute"});
    Object d = p[0].value_or(Object::text(""));
    ObjectList items = iterate(v);
    if (p[1] && !p[1]->is_none()) {
        // Dotted attribute paths, integer parts as indices.
        std::string path = to_str(*p[1]);
        for (Object& item : items) {
            std::size_t start = 0;
            // The bound is `<=` so that an empty last part is still looked up. For "a.0" the parts
            // are "a" (start 0, end 1) and "0" (start 2, end 3); start then becomes 4, which is
            // past the size of 3, and the loop ends. Each lookup replaces the item, so the next
            // part applies to its result.
            while (start <= path.size()) {
                std::size_t end = path.find('.', start);
                if (end == std::string::npos) end = path.size();
                std::string part = path.substr(start, end - start);
                std::int64_t index;
                // A part counts as an index when it parses as an integer and begins with a digit,
                // so "-1" is looked up as text. The empty() test has to come before part[0] is
                // read.
                item = core::py::try_parse_int(part, index) && !part.empty() && (std::isdigit(static_cast<unsigned char>(part[0])) != 0)
                           ? get_item(item, Object::integer(index))
                           : get_item(item, Object::text(part));
                start = end + 1;
            }
        }
    }
    // With autoescape on, one markup value among the delimiter and items makes the whole result
    // markup. This is settled before anything is appended, because a markup item at the end also
    // changes how the first item is written.
    bool markup = ctx.autoescape && d.is_markup();
    if (ctx.autoescape) {
        for (const Object& item : items) markup = markup || item.is_markup();
    }
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        // The delimiter goes in front of each item but the first, so an empty sequence gives ""
        // and a single item carries no delimiter.
        if (i) {
            if (markup) {
                append_markup(out, d);
            } else {
                append_str(out, d);
            }
        }
        if (markup) {
            append_markup(out, items[i]);
        } else {
            append_str(out, items[i]);
        }
    }
    return markup ? Object::markup(std::move(out)) : Object::text(std::move(out));
}

Object filter_escape(const Object& v, CallArgs& args, const FilterContext&) {
    bind_params("escape", args, {});
    return escape(v);
}

Object filter_safe(const Object& v, CallArgs& args, const FilterContext&) {
    bind_params("do_mark_safe", args, {});
    if (v.is_markup()) return v;
    // Marks the text as markup just as it stands, with no escaping on the way.
    return Object::markup(to_str(v));
}

// Python's int(text, base) for bases other than 10.
bool parse_int_base(std::string_view text, int base, std::int64_t& out) {
    // Returns false for malformed text and throws OverflowError for a number that is too large;
    // `out` is written on success alone.
    std::string s = core::py::strip(text);
    std::size_t i = 0;
    bool negative = false;
    // The increment inside the index consumes the sign, whether it is plus or minus.
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    if (base == 16 || base == 8 || base == 2) {
        if (i + 1 < s.size() && s[i] == '0') {
            char p = static_cast<char>(std::tolower(static_cast<unsigned char>(s[i + 1])));
            // A prefix is skipped just when it fits the base. In base 16 "0x1f" loses its prefix,
            // while "0b1" is read as the digits 0, 11 and 1, which gives 177.
            if ((base == 16 && p == 'x') || (base == 8 && p == 'o') || (base == 2 && p == 'b')) {
                i += 2;
                if (i < s.size() && s[i] == '_') ++i;
            }
        }
    }
    // Nothing is left after the sign or prefix, as in "-" or "0x".
    if (i >= s.size()) return false;
    std::uint64_t value = 0;
    bool prev_digit = false;
    for (; i < s.size(); ++i) {
        char c = s[i];
        // An underscore is accepted between two digits. Clearing prev_digit stops a second one in
        // a row from being accepted.
        if (c == '_' && prev_digit && i + 1 < s.size()) {
            prev_digit = false;
            continue;
        }
        int d = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                : std::isalpha(static_cast<unsigned char>(c)) ? std::tolower(static_cast<unsigned char>(c)) - 'a' + 10
                                                              : 99;
        if (d >= base) return false;
        // The test for value * base + d > INT64_MAX, rearranged so that it cannot overflow itself.
        // In base 16 with d = 15 the limit is 2^59 - 1, and that value still yields exactly
        // INT64_MAX.
        if (value > (static_cast<std::uint64_t>(INT64_MAX) - static_cast<std::uint64_t>(d)) / static_cast<std::uint64_t>(base)) {
            throw core::OverflowError("int too large to convert to int64");
        }
        value = value * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(d);
        prev_digit = true;
    }
    if (!prev_digit) return false;
    out = negative ? -static_cast<std::int64_t>(value) : static_cast<std::int64_t>(value);
    return true;
}

// Truncates toward zero. Callers have to sort out NaN first, since it passes both range tests and
// the cast would be undefined.
std::int64_t float_to_int(double f) {
    if (std::isinf(f)) throw core::OverflowError("cannot convert float infinity to integer");
    // INT64_MAX has no exact double, so the upper bound is 2^63 with `>=`; the lower bound, -2^63,
    // is exact and itself allowed.
    if (f >= 9223372036854775808.0 || f < -9223372036854775808.0) {
        throw core::OverflowError("int too large to convert to int64");
    }
    return static_cast<std::int64_t>(f);
}

Object filter_int(const Object& v, CallArgs& args, const FilterContext&) {
    auto p = bind_params("do_int", args, {"default", "base"});
    Object fallback = p[0].value_or(Object::integer(0));
    std::int64_t base = int_param(p[1], 10);
    // An undefined value raises instead of giving the default, which is meant for values that
    // cannot be converted.
    if (v.is_undefined()) v.fail_undefined();
    std::int64_t out;
    if (v.is_text()) {
        if (base == 10 ? core::py::try_parse_int(v.str(), out) : parse_int_base(v.str(), static_cast<int>(base), out)) {
            return Object::integer(out);
        }
        double f;
        // Text that is no integer gets a second try as a float, whatever the base: "12.7" gives
        // 12. Unparsable text and NaN end in the default, whereas an infinite or too large number
        // raises OverflowError.
        if (core::py::try_parse_float(v.str(), f) && !std::isnan(f)) return Object::integer(float_to_int(f));
        return fallback;
    }
    if (v.is_int_like()) return Object::integer(v.int_value());
    if (v.kind() == Object::Kind::Float) {
        if (std::isnan(v.float_value())) return fallback;
        return Object::integer(float_to_int(v.float_value()));
    }
    return fallback;
}

Object filter_truncate(const Object& v, CallArgs& args, const FilterContext&) {
    auto p = bind_params("do_truncate", args, {"length", "killwords", "end", "leeway"});
    std::int64_t max_length = int_param(p[0], 255);
    bool killwords = p[1] && truthy(*p[1]);
    Object end = p[2].value_or(Object::text("..."));
    std::int64_t leeway = p[3] && !p[3]->is_none() ? int_param(p[3], 5) : 5;
    auto end_length = static_cast<std::int64_t>(length(end));
    // Guarantees that max_length - end_length below is not negative; a negative stop would make
    // the slice count from the end of the value.
    if (max_length < end_length) {
        throw core::AssertionError("expected length >= " + std::to_string(end_length) + ", got " +
                                   std::to_string(max_length));
    }
    if (leeway < 0) throw core::AssertionError("expected leeway >= 0, got " + std::to_string(leeway));
    // The leeway spares values that are barely too long. With the defaults, 260 characters come
    // back unchanged, while 261 are cut to 252 plus the three of "...".
    if (static_cast<std::int64_t>(length(v)) <= max_length + leeway) return v;
    Object head = get_slice(v, Object::none(), Object::integer(max_length - end_length), Object::none());
    // Sequences can be cut too, but only with killwords, where `end` is added to the sliced head;
    // there are no word boundaries to look for in them.
    if (!v.is_text()) {
        if (killwords) return binary(BinaryOp::Add, head, end);
        throw core::Error("AttributeError", "'" + type_name(v) + "' object has no attribute 'rsplit'");
    }
    if (killwords) return binary(BinaryOp::Add, head, end);
    std::string_view h = head.str();
    // Drops the word that the cut may have split. "alpha beta gamma" with length 10 has 16
    // characters, more than 10 + 5, so the head is "alpha b" and the result "alpha...". A head
    // without a space is kept whole.
    std::size_t space = h.rfind(' ');
    // The shortened text is rebuilt in the head's own kind, because the plain string slice no
    // longer knows whether it was markup.
    Object kept = space == std::string_view::npos ? head
                  : head.is_markup()              ? Object::markup(std::string(h.substr(0, space)))
                                                  : Object::text(std::string(h.substr(0, space)));
    return binary(BinaryOp::Add, kept, end);
}

}  // namespace

const FilterTable& builtin_filters() {
    // Built on the first call and shared afterwards; C++ makes this initialisation thread-safe.
    // Aliases such as `e` and `escape` point to the same function, so a change to one shows in
    // both.
    static const FilterTable table = {
        {"count", filter_length}, {"e", filter_escape},   {"escape", filter_escape},     {"int", filter_int},
        {"join", filter_join},    {"length", filter_length}, {"list", filter_list},      {"safe", filter_safe},
        {"truncate", filter_truncate},
    };
    return table;
}

}  // namespace quvenor::templating
