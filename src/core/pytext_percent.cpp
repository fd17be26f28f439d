/*
 * Expands a Python "fmt % args" expression into text. One left-to-right scan copies literal text
 * and, at each '%', reads an optional key, flags, width, precision and length letters, picks the
 * argument and hands it with the filled-in spec to a converter chosen by the conversion character.
 * The argument cursor is shared by '*' widths, '*' precisions and plain values, so the order in
 * which they are fetched decides which argument each one gets. Once the scan ends, the cursor is
 * checked for arguments left over. Bad formats and unsuitable arguments are reported by throwing.
 */
#include <cmath>
#include <cstdio>
#include <limits>
#include <new>

#include "core/errors.hpp"
#include "core/pytext.hpp"
#include "core/pytext_format_spec.hpp"
#include "core/utf8.hpp"

namespace quvenor::core::py {
namespace {

using formatting::FormatSpec;

// The arguments of one "fmt % args": a tuple gives several, anything else is one; a dict or a
// list also serves "%(key)s" look-ups, and then unused arguments are no error.
class Arguments {
public:
    // A lone argument is encoded as count -1 and cursor -2, so the same comparisons serve both
    // cases: the first next() moves the cursor to -1, a second finds -1 >= -1 and throws, and
    // finish() sees -2 < -1 if nothing was taken. Only a reference is held, so the value must
    // outlive this object.
    explicit Arguments(const Value& args)
        : args_(args),
          count_(args.is_tuple() ? static_cast<std::ptrdiff_t>(args.as_list().size()) : -1),
          next_(args.is_tuple() ? 0 : -2),
          mapping_(args.is_dict() || args.is_list()) {}

    const Value& next() {
        if (next_ >= count_) throw TypeError("not enough arguments for format string");
        std::ptrdiff_t index = next_++;
        return count_ < 0 ? args_ : args_.as_list()[static_cast<std::size_t>(index)];
    }

    // Look-ups leave the cursor alone, so keyed and positional conversions do not use up each
    // other's arguments. The list test must follow the mapping test, since a list counts as a
    // mapping here and differs only in its error.
    const Value& lookup(const std::string& key) {
        if (!mapping_) throw TypeError("format requires a mapping");
        if (args_.is_list()) throw TypeError("list indices must be integers or slices, not str");
        return args_.as_dict().at(Value(key));
    }

    void finish() const {
        if (next_ < count_ && !mapping_) {
            throw TypeError("not all arguments converted during string formatting");
        }
    }

private:
    const Value& args_;
    std::ptrdiff_t count_;
    std::ptrdiff_t next_;
    bool mapping_;
};

// ascii(x): repr with every non-ASCII code point escaped.
std::string ascii(const Value& v) {
    std::string text = repr(v);
    std::string out;
    for (std::size_t pos = 0; pos < text.size();) {
        char32_t c = utf8::decode(text, pos);
        if (c < 0x80) {
            out += static_cast<char>(c);
            continue;
        }
        char buf[16];
        if (c <= 0xFF) {
            std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned>(c));
        } else if (c <= 0xFFFF) {
            std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(c));
        } else {
            std::snprintf(buf, sizeof buf, "\\U%08x", static_cast<unsigned>(c));
        }
        out += buf;
    }
    return out;
}

// Takes the argument for a '*' from the same cursor as the values, so it must be called before the
// value of its conversion is fetched.
std::int64_t star_count(Arguments& args) {
    const Value& v = args.next();
    if (!v.is_int() && !v.is_bool()) throw TypeError("* wants int");
    return v.as_int();
}

// The digits of a width or precision from `c` on, as a count of at most `limit`; `c` is left at
// the first character after them.
template <typename NextChar>
std::int64_t read_count(NextChar& next_char, char32_t& c, std::int64_t limit, const char* too_big) {
    std::int64_t count = 0;
    for (; c >= U'0' && c <= U'9'; c = next_char()) {
        const int digit = static_cast<int>(c - U'0');
        // Tests before multiplying, so count never overflows. With limit 2147483647 and count
        // 214748364, a digit 7 passes (2147483640 / 10 is 214748364) while a digit 8 throws
        // (2147483639 / 10 is 214748363).
        if (count > (limit - digit) / 10) throw ValueError(too_big);
        count = count * 10 + digit;
    }
    return count;
}

// %d, %i, %u, %o, %x, %X of one argument.
std::string integer_conversion(const Value& v, char conversion, FormatSpec spec) {
    bool negative;
    std::string digits;
    if (v.is_int() || v.is_bool()) {
        std::int64_t x = v.as_int();
        negative = x < 0;
        // Negating in unsigned arithmetic keeps the smallest int64 valid: its magnitude 2^63 has
        // no signed counterpart.
        auto magnitude = negative ? 0 - static_cast<std::uint64_t>(x) : static_cast<std::uint64_t>(x);
        digits = formatting::integer_digits(magnitude, conversion);
    } else if (v.is_float() && (conversion == 'd' || conversion == 'i' || conversion == 'u')) {
        double x = v.as_float();
        if (std::isnan(x)) throw ValueError("cannot convert float NaN to integer");
        if (std::isinf(x)) throw OverflowError("cannot convert float infinity to integer");
        x = std::trunc(x);
        // The sign is taken after truncation, so -0.5 becomes -0.0, which is not below zero, and
        // prints without a minus.
        negative = x < 0;
        digits = formatting::float_magnitude(x, 'f', 0, false);
    } else if (conversion == 'd' || conversion == 'i' || conversion == 'u') {
        throw TypeError(std::string("%") + conversion + " format: a real number is required, not " +
                        v.type_name());
    } else {
        throw TypeError(std::string("%") + conversion + " format: an integer is required, not " +
                        v.type_name());
    }
    // Precision is a minimum digit count for integers: 42 with precision 5 gives 00042. The zeros
    // go in before sign and prefix are added, so neither counts towards it. An unset precision
    // must be negative or small enough to leave the digits alone.
    if (spec.precision > static_cast<std::int64_t>(digits.size())) {
        digits.insert(0, static_cast<std::size_t>(spec.precision) - digits.size(), '0');
    }
    std::string prefix;
    if (spec.alternate && (conversion == 'o' || conversion == 'x' || conversion == 'X')) {
        // The prefix repeats the case of the conversion character: 0x for 'x', 0X for 'X'.
        prefix = std::string("0") + conversion;
    }
    return formatting::layout_number(formatting::sign_text(negative, spec.sign), prefix, digits, "",
                                     spec);
}

// An integer is taken as a code point and range-checked before the cast to char32_t; a string must
// hold exactly one code point, however many bytes that takes. Precision is not applied here.
std::string char_conversion(const Value& v, const FormatSpec& spec) {
    std::string text;
    if (v.is_int() || v.is_bool()) {
        std::int64_t x = v.as_int();
        if (x < 0 || x > 0x10FFFF) formatting::throw_char_range();
        utf8::append(text, static_cast<char32_t>(x));
    } else if (v.is_str() && utf8::length(v.as_str()) == 1) {
        text = v.as_str();
    } else {
        throw TypeError("%c requires int or char");
    }
    return formatting::pad_text(text, spec);
}

// One conversion: `type` is the conversion character, `spec` holds flags, width and precision.
std::string convert(const Value& v, char32_t type, FormatSpec spec, std::size_t index) {
    switch (type) {
        case 's': case 'r': case 'a': {
            std::string text = type == 's' ? str(v) : type == 'r' ? repr(v) : ascii(v);
            // For text, precision is a maximum length, counted in code points so that a multi-byte
            // character is not split. The cut comes before padding, so the width applies to the
            // shortened text.
            if (spec.precision >= 0) text = utf8::slice(text, 0, static_cast<std::ptrdiff_t>(spec.precision));
            return formatting::pad_text(text, spec);
        }
        case 'c':
            return char_conversion(v, spec);
        case 'd': case 'i': case 'u': case 'o': case 'x': case 'X':
            return integer_conversion(v, static_cast<char>(type), spec);
        case 'e': case 'E': case 'f': case 'F': case 'g': case 'G':
            if (!v.is_number()) throw TypeError(std::string("must be real number, not ") + v.type_name());
            spec.type = type;
            return formatting::format_float(v.as_float(), spec, "float");
        default: {
            char buf[96];
            // A character outside printable ASCII is shown as '?', with its code point still given
            // in hex.
            std::snprintf(buf, sizeof buf, "unsupported format character '%c' (0x%x) at index %zu",
                          type >= 32 && type <= 126 ? static_cast<char>(type) : '?',
                          static_cast<unsigned>(type), index);
            throw ValueError(buf);
        }
    }
}

}  // namespace

std::string percent_format(std::string_view fmt, const Value& args) {
    Arguments arguments(args);
    std::string out;
    std::size_t pos = 0;
    std::size_t index = 0;  // code points of fmt read so far
    // Each read inside a conversion goes through here, so a format that stops early, such as "%"
    // or "%5", throws instead of reading past the end. It also keeps index in step with pos: pos
    // counts bytes, index counts code points for the error message.
    auto next_char = [&]() -> char32_t {
        if (pos >= fmt.size()) throw ValueError("incomplete format");
        ++index;
        return utf8::decode(fmt, pos);
    };
    while (pos < fmt.size()) {
        std::size_t start = pos;
        char32_t c = utf8::decode(fmt, pos);
        ++index;
        if (c != U'%') {
            out.append(fmt.substr(start, pos - start));
            continue;
        }
        c = next_char();
        if (c == U'%') {
            out += '%';
            continue;
        }
        const Value* value = nullptr;
        if (c == U'(') {
            std::size_t key_start = pos;
            int depth = 1;
            std::size_t key_end = pos;
            // Parentheses nest, so "%(a(b))s" looks up "a(b)". key_end is set before each decode
            // and therefore ends up at the closing parenthesis, which stays out of the key.
            while (depth > 0) {
                if (pos >= fmt.size()) throw ValueError("incomplete format key");
                key_end = pos;
                c = utf8::decode(fmt, pos);
                ++index;
                if (c == U'(') ++depth;
                if (c == U')') --depth;
            }
            value = &arguments.lookup(std::string(fmt.substr(key_start, key_end - key_start)));
            c = next_char();
        }
        FormatSpec spec;
        bool left = false;
        bool zero = false;
        // Flags may come in any order and repeat; '+' wins over a space whichever is first.
        // Leading zeros are consumed here as flags, so a literal width starts with 1 to 9.
        for (;; c = next_char()) {
            if (c == U'-') {
                left = true;
            } else if (c == U'+') {
                spec.sign = '+';
            } else if (c == U' ') {
                if (spec.sign != '+') spec.sign = ' ';
            } else if (c == U'#') {
                spec.alternate = true;
            } else if (c == U'0') {
                zero = true;
            } else {
                break;
            }
        }
        if (c == U'*') {
            // A negative '*' width means left alignment with the absolute value: -8 acts as "-8".
            spec.width = star_count(arguments);
            if (spec.width < 0) {
                left = true;
                // The one width whose negation does not fit stays negative, and pads nothing.
                if (spec.width != std::numeric_limits<std::int64_t>::min()) spec.width = -spec.width;
            }
            c = next_char();
        } else if (c >= U'0' && c <= U'9') {
            spec.width = read_count(next_char, c, std::numeric_limits<std::int64_t>::max(), "width too big");
        }
        if (c == U'.') {
            c = next_char();
            if (c == U'*') {
                const std::int64_t precision = star_count(arguments);
                if (precision > std::numeric_limits<int>::max() || precision < std::numeric_limits<int>::min())
                    throw OverflowError("Python int too large to convert to C int");
                // A negative '*' precision counts as 0, not as absent.
                spec.precision = std::max<std::int64_t>(precision, 0);
                c = next_char();
            } else {
                // A point with no digits gives precision 0, since read_count returns 0 without
                // consuming anything: "%.f" acts as "%.0f".
                spec.precision = read_count(next_char, c, std::numeric_limits<int>::max(), "precision too big");
            }
        }
        while (c == U'h' || c == U'l' || c == U'L') c = next_char();
        // Fetched only after both stars: "%*.*f" takes width, precision, then value.
        if (value == nullptr) value = &arguments.next();
        bool number = c != U's' && c != U'r' && c != U'a' && c != U'c';
        // '-' overrides '0', and zero padding is ignored for s, r, a and c. The '=' alignment
        // places the zeros between sign and digits, as in -0042.
        spec.align = left ? '<' : (zero && number) ? '=' : '>';
        if (zero && number && !left) spec.fill = U'0';
        try {
            out += convert(*value, c, spec, index - 1);
        } catch (const std::bad_alloc&) {
            throw MemoryError("");  // a width or precision that memory cannot hold
        }
    }
    arguments.finish();
    return out;
}

}  // namespace quvenor::core::py
