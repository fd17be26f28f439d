/*
 * Turns the text of one Python literal into a Value by recursive descent. literal_eval() makes a
 * Reader, whose read() checks the encoding, then goes through expression() and atom() to the
 * parser for a number, string, name or bracket; bracketed() and dict_body() call expression()
 * again for their elements. The parsers share the position, the line number and the bracket depth.
 * Broken syntax throws SyntaxError, an operator, call or unknown name ValueError, and an integer
 * beyond 64 bits OverflowError.
 */
#include <charconv>
#include <cstdio>
#include <limits>

#include "core/errors.hpp"
#include "core/pytext.hpp"
#include "core/unicode_tables.hpp"
#include "core/utf8.hpp"

namespace quvenor::core::py {
namespace {

// Python's parser refuses deeper nesting than this.
constexpr int kMaxDepth = 200;

bool is_digit(char c) { return c >= '0' && c <= '9'; }
// Counts each byte of a multi-byte UTF-8 character as part of a name; the cast is needed because
// plain char may be signed, which would make such bytes negative. name() decodes and checks the
// characters later.
bool is_name_start(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' ||
           static_cast<unsigned char>(c) >= 0x80;
}
bool is_name_char(char c) { return is_name_start(c) || is_digit(c); }

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

char closer_of(char open) { return open == '(' ? ')' : open == '[' ? ']' : '}'; }

// Reads one Python literal expression; a recursive-descent parser over the text that builds
// Values and never evaluates anything.
class Reader {
public:
    explicit Reader(std::string_view text) : s_(text) {}

    // Several values separated by commas outside brackets make a tuple: "1, 2" and "1, 2," both
    // give (1, 2), and "1," gives a tuple of one. The tuple must stay on one logical line, so line
    // ends are skipped only before the first value and after the last.
    Value read() {
        // Checked before parsing, so that name() decodes only valid sequences and strings can copy
        // bytes as they stand.
        if (std::size_t bad = utf8::first_invalid(s_); bad != std::string_view::npos) {
            syntax_error("invalid UTF-8 byte at offset " + std::to_string(bad));
        }
        skip_blank(true);
        if (pos_ == s_.size()) syntax_error("invalid syntax");
        Value first = expression();
        skip_blank(false);
        Value result = first;
        if (peek() == ',') {
            List items{first};
            while (peek() == ',') {
                ++pos_;
                skip_blank(false);
                if (at_line_end()) break;
                items.push_back(expression());
                skip_blank(false);
            }
            result = Value::tuple(std::move(items));
        }
        skip_blank(true);
        if (pos_ != s_.size()) unexpected();
        return result;
    }

private:
    // Gives '\0' past the end, which matches no token. A NUL byte in the text looks the same, so
    // code that must know the end compares pos_ with s_.size().
    char peek(std::size_t ahead = 0) const {
        return pos_ + ahead < s_.size() ? s_[pos_ + ahead] : '\0';
    }
    bool at_line_end() const { return pos_ == s_.size() || peek() == '\n' || peek() == '\r'; }

    [[noreturn]] void syntax_error(const std::string& what) const {
        throw SyntaxError(what + " (line " + std::to_string(line_) + ")");
    }
    [[noreturn]] void malformed(const std::string& what) const {
        throw ValueError("malformed node or string on line " + std::to_string(line_) + ": " + what);
    }

    // Must stand on a line end. "\r\n" counts as one line and a lone '\r' as a line too, so line_
    // stays right for the error messages.
    void newline() {
        if (peek() == '\r' && peek(1) == '\n') ++pos_;
        ++pos_;
        ++line_;
    }

    // Skips spaces, comments and line continuations; line ends too inside brackets or when
    // `lines` is set.
    void skip_blank(bool lines) {
        while (pos_ < s_.size()) {
            char c = s_[pos_];
            if (c == ' ' || c == '\t' || c == '\f') {
                ++pos_;
            } else if (c == '#') {
                while (pos_ < s_.size() && s_[pos_] != '\n' && s_[pos_] != '\r') ++pos_;
            } else if (c == '\\' && (peek(1) == '\n' || peek(1) == '\r')) {
                ++pos_;
                newline();
            } else if ((c == '\n' || c == '\r') && (lines || depth_ > 0)) {
                newline();
            } else {
                return;
            }
        }
    }

    // Something that ends no literal stands here: an operator, a call or a subscript makes the
    // text a non-literal expression, anything else is broken syntax.
    [[noreturn]] void unexpected() const {
        // The view leaves out the literal's closing NUL, so the '\0' that peek() gives at the end
        // of the text is not found here and goes on to "invalid syntax".
        static constexpr std::string_view kOperators = "+-*/%@&|^<>=!.([";
        char c = peek();
        if (kOperators.find(c) != std::string_view::npos) {
            malformed(std::string("operator or call '") + c + "' is not a literal");
        }
        if (is_operator_word()) malformed("operator or keyword is not a literal");
        if (c == '\\') syntax_error("unexpected character after line continuation character");
        syntax_error("invalid syntax");
    }

    // A literal with an optional unary sign on a number.
    Value expression() {
        char sign = peek();
        if (sign != '-' && sign != '+') return atom();
        ++pos_;
        skip_blank(false);
        // The sign goes into number() rather than being applied afterwards, because
        // -9223372036854775808 fits in 64 bits while 9223372036854775808 does not.
        if (is_digit(peek()) || (peek() == '.' && is_digit(peek(1)))) return number(sign == '-');
        if (peek() == '-' || peek() == '+') malformed("unary operator on an expression");
        Value operand = atom();
        if (operand.is_int()) {
            if (sign == '+') return operand;
            // Negating the smallest value would overflow, as in -(-9223372036854775808).
            if (operand.as_int() == std::numeric_limits<std::int64_t>::min()) {
                throw OverflowError("int too large for a 64-bit integer");
            }
            return Value(-operand.as_int());
        }
        if (operand.is_float()) return sign == '-' ? Value(-operand.as_float()) : operand;
        malformed(std::string("unary operator on ") + operand.type_name());
    }

    Value atom() {
        char c = peek();
        if (c == '\'' || c == '"') return strings();
        if (is_digit(c) || (c == '.' && is_digit(peek(1)))) return number(false);
        if (c == '(' || c == '[' || c == '{') return bracketed();
        if (is_name_start(c)) return name();
        if (pos_ == s_.size()) syntax_error("invalid syntax");
        if (c == ')' || c == ']' || c == '}') syntax_error(std::string("unmatched '") + c + "'");
        unexpected();
    }

    // Reads a whole word and accepts five: True, False, None, and nan and inf as floats. Any other
    // word is an error, with its own message when a quote follows directly, as in r'x'.
    Value name() {
        std::size_t start = pos_;
        while (pos_ < s_.size() && is_name_char(s_[pos_])) {
            std::size_t next = pos_;
            char32_t cp = utf8::decode(s_, next);
            // Bytes from 0x80 up all pass as name characters, so a non-ASCII space has to be
            // caught here, once its code point is known.
            if (cp >= 0x80 && (is_space(cp) || !unicode::is_printable(cp))) {
                char buf[48];
                std::snprintf(buf, sizeof buf, "invalid non-printable character U+%04X",
                              static_cast<unsigned>(cp));
                syntax_error(buf);
            }
            pos_ = next;
        }
        std::string_view word = s_.substr(start, pos_ - start);
        if (word == "True") return Value(true);
        if (word == "False") return Value(false);
        if (word == "None") return Value();
        if (word == "nan") return Value(std::numeric_limits<double>::quiet_NaN());
        if (word == "inf") return Value(std::numeric_limits<double>::infinity());
        if (peek() == '\'' || peek() == '"') malformed("string prefix '" + std::string(word) + "'");
        malformed("name '" + std::string(word) + "'");
    }

    // Every '_' of a number stands between two digits of the same base.
    static bool underscores_ok(std::string_view token, int base) {
        auto digit = [base](char c) { return c != '_' && hex_value(c) >= 0 && hex_value(c) < base; };
        for (std::size_t i = 0; i < token.size(); ++i) {
            if (token[i] != '_') continue;
            if (i == 0 || i + 1 == token.size() || !digit(token[i + 1])) return false;
            // The underscore right after a prefix is allowed, as in 0x_ff, where token[1] is the
            // 'x' and no digit.
            if (!digit(token[i - 1]) && !(base != 10 && i == 2)) return false;
        }
        return true;
    }

    static std::string without_underscores(std::string_view token) {
        std::string out;
        for (char c : token) {
            if (c != '_') out += c;
        }
        return out;
    }

    Value integer(std::string_view digits, int base, bool negative) const {
        std::uint64_t magnitude = 0;
        auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude, base);
        constexpr auto kLimit = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
        // from_chars leaves magnitude at 0 when the number does not fit in 64 unsigned bits, so
        // its error code has to be tested too.
        if (ec == std::errc::result_out_of_range || magnitude > kLimit + (negative ? 1 : 0)) {
            throw OverflowError("int too large for a 64-bit integer");
        }
        if (ec != std::errc() || end != digits.data() + digits.size()) syntax_error("invalid decimal literal");
        if (!negative) return Value(static_cast<std::int64_t>(magnitude));
        // Subtracting in unsigned arithmetic avoids negating an int64_t: a magnitude of 2^63 stays
        // 2^63 and converts to the smallest int64_t.
        return Value(static_cast<std::int64_t>(0 - magnitude));
    }

    Value number(bool negative) {
        std::size_t start = pos_;
        if (peek() == '0' && (peek(1) == 'x' || peek(1) == 'X' || peek(1) == 'o' || peek(1) == 'O' ||
                              peek(1) == 'b' || peek(1) == 'B')) {
            char kind = static_cast<char>(peek(1) | 0x20);
            int base = kind == 'x' ? 16 : kind == 'o' ? 8 : 2;
            pos_ += 2;
            while (pos_ < s_.size() && (is_name_char(s_[pos_]))) ++pos_;
            // The token takes in every name character, so that 0b12 is refused whole and not read
            // as 0b1 followed by a 2.
            std::string_view token = s_.substr(start, pos_ - start);
            if (token.size() == 2 || !underscores_ok(token, base)) {
                syntax_error(std::string("invalid ") + (base == 16 ? "hexadecimal" : base == 8 ? "octal" : "binary") + " literal");
            }
            std::string digits = without_underscores(token.substr(2));
            for (char c : digits) {
                if (hex_value(c) < 0 || hex_value(c) >= base) syntax_error("invalid digit in literal");
            }
            return integer(digits, base, negative);
        }
        auto digits_run = [this] {
            while (pos_ < s_.size() && (is_digit(s_[pos_]) || s_[pos_] == '_')) ++pos_;
        };
        digits_run();
        bool is_float = false;
        if (peek() == '.') {
            is_float = true;
            ++pos_;
            digits_run();
        }
        // An 'e' without digits after it stays outside the token; the test for a name character
        // below then refuses "1e" and "1e+".
        if ((peek() == 'e' || peek() == 'E') &&
            (is_digit(peek(1)) || ((peek(1) == '+' || peek(1) == '-') && is_digit(peek(2))))) {
            is_float = true;
            pos_ += is_digit(peek(1)) ? 1 : 2;
            digits_run();
        }
        std::string_view token = s_.substr(start, pos_ - start);
        // Must come before the next test, which would report the 'j' as a bad decimal literal.
        if (peek() == 'j' || peek() == 'J') malformed("complex number " + std::string(token) + "j");
        if (!underscores_ok(token, 10) || is_name_char(peek())) syntax_error("invalid decimal literal");
        if (is_float) {
            double x = parse_float(token);
            // Negated as a float, so that "-0.0" keeps its sign.
            return Value(negative ? -x : x);
        }
        std::string digits = without_underscores(token);
        // "00" is a plain zero and passes; "007" has another digit after its zeros and is refused.
        if (digits.size() > 1 && digits[0] == '0' && digits.find_first_not_of('0') != std::string::npos) {
            syntax_error("leading zeros in decimal integer literals are not permitted; "
                         "use an 0o prefix for octal integers");
        }
        return integer(digits, 10, negative);
    }

    // One string or several adjacent ones, joined.
    Value strings() {
        std::string text;
        do {
            string_literal(text);
            // Inside brackets this also passes line ends, so strings on successive lines are
            // joined there; outside, a line end stops the run.
            skip_blank(false);
        } while (peek() == '\'' || peek() == '"');
        return Value(std::move(text));
    }

    void string_literal(std::string& out) {
        char quote = s_[pos_];
        // An empty string '' has no third quote, so it is read as a single-quoted string that
        // closes at once.
        bool triple = peek(1) == quote && peek(2) == quote;
        int start_line = line_;
        pos_ += triple ? 3 : 1;
        while (true) {
            if (pos_ >= s_.size()) {
                syntax_error(std::string(triple ? "unterminated triple-quoted string literal"
                                                : "unterminated string literal") +
                             " (detected at line " + std::to_string(start_line) + ")");
            }
            char c = s_[pos_];
            if (c == quote && (!triple || (peek(1) == quote && peek(2) == quote))) {
                pos_ += triple ? 3 : 1;
                return;
            }
            if (c == '\n' || c == '\r') {
                if (!triple) {
                    syntax_error("unterminated string literal (detected at line " +
                                 std::to_string(start_line) + ")");
                }
                out += '\n';
                newline();
            } else if (c == '\\') {
                escape(out);
            } else {
                out += c;
                ++pos_;
            }
        }
    }

    // Reads `count` hex digits of a \x, \u or \U escape.
    char32_t hex_escape(int count, const char* name) {
        // Eight digits just fill the 32 bits, so the value cannot overflow; for \U the caller
        // checks the range.
        char32_t value = 0;
        for (int i = 0; i < count; ++i) {
            int h = hex_value(peek());
            if (h < 0) {
                syntax_error(std::string("(unicode error) 'unicodeescape' codec can't decode bytes: truncated ") +
                             name + " escape");
            }
            value = value * 16 + static_cast<char32_t>(h);
            ++pos_;
        }
        return value;
    }

    void escape(std::string& out) {
        ++pos_;  // the backslash
        if (pos_ >= s_.size()) return;  // reported as unterminated by the caller
        char c = s_[pos_];
        if (c == '\n' || c == '\r') {
            newline();
            return;
        }
        ++pos_;
        switch (c) {
            case '\\': out += '\\'; return;
            case '\'': out += '\''; return;
            case '"': out += '"'; return;
            case 'a': out += '\a'; return;
            case 'b': out += '\b'; return;
            case 'f': out += '\f'; return;
            case 'n': out += '\n'; return;
            case 'r': out += '\r'; return;
            case 't': out += '\t'; return;
            case 'v': out += '\v'; return;
            case 'x': utf8::append(out, hex_escape(2, "\\xXX")); return;
            case 'u': utf8::append(out, hex_escape(4, "\\uXXXX")); return;
            case 'U': {
                char32_t cp = hex_escape(8, "\\UXXXXXXXX");
                if (cp > 0x10FFFF) {
                    syntax_error("(unicode error) 'unicodeescape' codec can't decode bytes: illegal Unicode character");
                }
                utf8::append(out, cp);
                return;
            }
            case 'N': malformed("\\N{...} escapes are not supported");
            default: break;
        }
        if (c >= '0' && c <= '7') {
            char32_t cp = static_cast<char32_t>(c - '0');
            // Up to two more octal digits: \101 gives 1, then 1 * 8 + 0 = 8, then 8 * 8 + 1 = 65,
            // an 'A'.
            for (int i = 0; i < 2 && peek() >= '0' && peek() <= '7'; ++i, ++pos_) cp = cp * 8 + static_cast<char32_t>(peek() - '0');
            utf8::append(out, cp);
            return;
        }
        out += '\\';  // an unknown escape keeps its backslash
        // Steps back so that string_literal() reads the character after the backslash as ordinary
        // text.
        --pos_;
    }

    // Starts on the opening bracket and ends past its closer. Parentheses around one value without
    // a comma only group: (1) gives 1, (1,) a tuple of one, and () an empty tuple.
    Value bracketed() {
        char open = s_[pos_];
        char close = closer_of(open);
        int open_line = line_;
        // Raised before the first skip_blank(), which from here on passes line ends. It also
        // bounds the recursion through expression(): the 201st open bracket throws.
        if (++depth_ > kMaxDepth) syntax_error("too many nested parentheses");
        ++pos_;
        skip_blank(false);
        Value result;
        if (open == '{') {
            result = dict_body();
        } else {
            List items;
            bool comma = false;
            // At the end of the text peek() differs from the closer, so the loop goes on to
            // check_open(), which reports the bracket that was never closed.
            while (peek() != close) {
                check_open(open, open_line);
                items.push_back(expression());
                skip_blank(false);
                if (peek() == ',') {
                    comma = true;
                    ++pos_;
                    skip_blank(false);
                } else if (peek() != close) {
                    element_end(open, open_line);
                }
            }
            if (open == '[') {
                result = Value(std::move(items));
            } else if (items.size() == 1 && !comma) {
                result = std::move(items[0]);
            } else {
                result = Value::tuple(std::move(items));
            }
        }
        ++pos_;  // the closer
        --depth_;
        return result;
    }

    // Leaves the position on the '}', which bracketed() skips. Each turn reads one key, its ':'
    // and a value, with an optional comma after the last pair.
    Value dict_body() {
        Dict dict;
        int open_line = line_;
        while (peek() != '}') {
            check_open('{', open_line);
            if (peek() == '*') malformed("'**' unpacking is not a literal");
            Value key = expression();
            skip_blank(false);
            if (peek() != ':') {
                if (peek() == ',' || peek() == '}') malformed("set literals are not supported");
                element_end('{', open_line);
            }
            ++pos_;
            skip_blank(false);
            if (peek() == ',' || peek() == '}' || pos_ == s_.size()) {
                syntax_error("expression expected after dictionary key and ':'");
            }
            Value value = expression();
            dict.set(key, std::move(value));
            skip_blank(false);
            if (peek() == ',') {
                ++pos_;
                skip_blank(false);
            } else if (peek() != '}') {
                element_end('{', open_line);
            }
        }
        return Value(std::move(dict));
    }

    // Before an element: the text must go on and must not close the wrong bracket.
    void check_open(char open, int open_line) const {
        if (pos_ == s_.size()) {
            throw SyntaxError(std::string("'") + open + "' was never closed (line " +
                              std::to_string(open_line) + ")");
        }
        // The callers have already tested for the right closer, so one found here is the wrong
        // one, as in "[1}".
        char c = peek();
        if (c == ')' || c == ']' || c == '}') {
            syntax_error(std::string("closing parenthesis '") + c +
                         "' does not match opening parenthesis '" + open + "'");
        }
        // No element stands before this comma, as in "[,1]" or "[1,,2]".
        if (c == ',') syntax_error("invalid syntax");
    }

    // After an element neither a comma nor the closer follows.
    [[noreturn]] void element_end(char open, int open_line) const {
        check_open(open, open_line);
        char c = peek();
        // Starts of another value, as in "[1 2]". '(' and '[' are left out: after a value they are
        // a call or a subscript, which unexpected() reports.
        if (c == '\'' || c == '"' || is_digit(c) || c == '{' ||
            (is_name_start(c) && !is_operator_word())) {
            syntax_error("invalid syntax. Perhaps you forgot a comma?");
        }
        unexpected();
    }

    // A keyword that continues an expression: "1 if x else 2", "1 and 2", "1 in x".
    bool is_operator_word() const {
        if (!is_name_start(peek())) return false;
        // Looks ahead without moving pos_, and compares the whole word, so "information" is not
        // taken for "in".
        std::size_t end = pos_;
        while (end < s_.size() && is_name_char(s_[end])) ++end;
        std::string_view word = s_.substr(pos_, end - pos_);
        for (std::string_view keyword : {"if", "and", "or", "not", "in", "is", "for"}) {
            if (word == keyword) return true;
        }
        return false;
    }

    // A view only: the text must outlive the Reader.
    std::string_view s_;
    std::size_t pos_ = 0;
    int line_ = 1;
    // Open brackets around the position; above 0, line ends are blank.
    int depth_ = 0;
};

}  // namespace

Value literal_eval(std::string_view text) { return Reader(text).read(); }

}  // namespace quvenor::core::py
