/*
 * Turns template source into a flat token list closed by an End token. The main loop finds the
 * next tag, emits the text before it and passes the tag to the raw, comment or expression code,
 * which moves pos_ past what it consumed. Inside an expression the scanning methods take a
 * position, push a token and return the position after it. Line numbers come from a cursor that
 * moves only forward, so positions have to be asked for in source order. Only '\n' counts as a
 * line break, so source with other breaks needs normalise_source first.
 */
#include "templating/lexer.hpp"

#include <cctype>
#include <cmath>

#include "core/pytext.hpp"
#include "core/utf8.hpp"
#include "templating/errors.hpp"

namespace quvenor::templating {

namespace {

using Type = Token::Type;

// Bytes from 0x80 up count as name characters, so a multi-byte UTF-8 letter stays whole inside a
// name. The unsigned char parameter matters because std::isalpha is undefined for negative values
// other than EOF.
bool is_name_start(unsigned char c) { return std::isalpha(c) || c == '_' || c >= 0x80; }
bool is_name_char(unsigned char c) { return std::isalnum(c) || c == '_' || c >= 0x80; }
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// One pass over one source. The source view and the template name are borrowed and must outlive
// the object, while the tokens own copies of their text. run() moves the tokens out, so it serves
// one call.
class Lexer {
public:
    Lexer(std::string_view src, const std::string& name) : src_(src), name_(name) {}

    std::vector<Token> run() {
        while (pos_ < src_.size()) {
            std::size_t open = find_tag(pos_);
            std::string_view data = src_.substr(pos_, open - pos_);
            if (open == src_.size()) {
                emit_data(data, pos_);
                pos_ = open;
                break;
            }
            char kind = src_[open + 1];
            bool strip_before = open + 2 < src_.size() && src_[open + 2] == '-';
            std::size_t data_start = pos_;
            // Trimmed before try_raw so that a raw tag gets the shortened text too. Cutting the
            // tail leaves data_start correct.
            if (strip_before) data = rstrip(data);
            // Has to come before the data is emitted, because on success try_raw emits it itself.
            // On false it has emitted nothing and left pos_ alone.
            if (kind == '%' && try_raw(open, data, data_start)) continue;
            emit_data(data, data_start);
            // Steps over a sign that belongs to the opening delimiter. "+" is taken for block tags
            // only, so "{{+1}}" keeps its plus as an operator, while "{{-1}}" trims the text
            // before it and yields just 1.
            std::size_t body = open + 2 + ((strip_before || (kind == '%' && open + 2 < src_.size() && src_[open + 2] == '+')) ? 1 : 0);
            if (kind == '#') {
                comment(open, body);
            } else {
                tag(kind, open, body);
            }
        }
        tokens_.push_back(Token{Type::End, "", line_at(src_.size())});
        return std::move(tokens_);
    }

private:
    [[noreturn]] void fail(const std::string& message, std::size_t at) {
        throw TemplateSyntaxError(message, name_, line_at(at));
    }

    // Counts on from the last position asked for, so a whole run reads each byte once here. A
    // position behind the cursor does not rewind it and gets the line already reached, which is
    // why token() takes the line before it scans on.
    int line_at(std::size_t at) {
        while (line_pos_ < at && line_pos_ < src_.size()) {
            if (src_[line_pos_] == '\n') ++line_;
            ++line_pos_;
        }
        return line_;
    }

    // Returns src_.size() when no tag is left. A "{" not followed by "{", "%" or "#" is passed
    // over as text, and a found position has a character after it, which run() relies on when it
    // reads the tag kind.
    std::size_t find_tag(std::size_t from) const {
        for (std::size_t i = src_.find('{', from); i != std::string_view::npos; i = src_.find('{', i + 1)) {
            if (i + 1 < src_.size() && (src_[i + 1] == '{' || src_[i + 1] == '%' || src_[i + 1] == '#')) return i;
        }
        return src_.size();
    }

    // Only the length of the stripped copy is used, so the result is a view into src_ and not into
    // a temporary string.
    static std::string_view rstrip(std::string_view s) {
        std::string stripped = core::py::rstrip(s);
        return s.substr(0, stripped.size());
    }

    std::size_t skip_space(std::size_t at) const {
        while (at < src_.size() && is_space(src_[at])) ++at;
        return at;
    }

    // Python's \s* after "-%}" and friends, Unicode white space included.
    std::size_t lstrip_from(std::size_t at) const {
        std::string_view rest = src_.substr(at);
        // The number of bytes stripped is the distance to move: if "  x" remains at position 10, 3
        // - 1 = 2 gives 12.
        return at + (rest.size() - core::py::lstrip(rest).size());
    }

    void emit_data(std::string_view data, std::size_t at) {
        if (data.empty()) return;
        tokens_.push_back(Token{Type::Data, std::string(data), line_at(at)});
    }

    // `{% raw %}...{% endraw %}`: emits the data before it and the raw text.
    bool try_raw(std::size_t open, std::string_view before, std::size_t before_start) {
        // No token is pushed and pos_ is not touched until the whole opening tag has matched, so
        // false lets run() read it as an ordinary block. "{% rawest %}" is turned down this way,
        // as no closing form follows "raw".
        std::size_t p = open + 2;
        if (p < src_.size() && (src_[p] == '-' || src_[p] == '+')) ++p;
        p = skip_space(p);
        if (src_.compare(p, 3, "raw") != 0) return false;
        p = skip_space(p + 3);
        bool strip_after = false;
        if (src_.compare(p, 3, "-%}") == 0) {
            strip_after = true;
            p += 3;
        } else if (src_.compare(p, 2, "%}") == 0) {
            p += 2;
        } else {
            return false;
        }
        emit_data(before, before_start);
        if (strip_after) p = lstrip_from(p);
        // Looks for the first complete endraw tag. Any other "{%" is stepped over and stays part
        // of the text, so blocks inside raw are not tokenized.
        for (std::size_t q = src_.find("{%", p); q != std::string_view::npos; q = src_.find("{%", q + 1)) {
            std::size_t r = q + 2;
            bool strip_before = false;
            if (r < src_.size() && (src_[r] == '-' || src_[r] == '+')) {
                strip_before = src_[r] == '-';
                ++r;
            }
            r = skip_space(r);
            if (src_.compare(r, 6, "endraw") != 0) continue;
            r = skip_space(r + 6);
            bool strip_end = false;
            if (src_.compare(r, 3, "-%}") == 0) {
                strip_end = true;
                r += 3;
            } else if (src_.compare(r, 2, "%}") == 0) {
                r += 2;
            } else {
                continue;
            }
            std::string_view content = src_.substr(p, q - p);
            if (strip_before) content = rstrip(content);
            emit_data(content, p);
            pos_ = strip_end ? lstrip_from(r) : r;
            return true;
        }
        fail("Missing end of raw directive", open);
    }

    void comment(std::size_t open, std::size_t body) {
        std::size_t end = src_.find("#}", body);
        if (end == std::string_view::npos) fail("Missing end of comment tag", open);
        // The end > body test keeps one "-" from serving both sides: in "{#-#}" it belongs to the
        // opening, so only the text before the comment is trimmed.
        bool strip_after = end > body && src_[end - 1] == '-';
        pos_ = end + 2;
        if (strip_after) pos_ = lstrip_from(pos_);
    }

    void tag(char kind, std::size_t open, std::size_t body) {
        bool var = kind == '{';
        tokens_.push_back(Token{var ? Type::VariableBegin : Type::BlockBegin, "", line_at(open)});
        // Closing brackets still expected, innermost last.
        std::vector<char> balance;
        std::size_t p = body;
        const char closer = var ? '}' : '%';
        for (;;) {
            p = skip_space(p);
            if (p >= src_.size()) fail(var ? "unexpected end of template, expected '}}'" : "unexpected end of template, expected '%}'", p);
            // A closing delimiter counts only outside brackets. In "{{ {'a': 1}}}" the first "}"
            // closes the dict and the next two end the tag.
            if (balance.empty()) {
                std::size_t end = 0;
                bool strip_after = false;
                // Tested before token() can read the "-" as an operator: "a -%}" ends a block and
                // trims what follows, while "a - b" keeps its minus.
                if (src_[p] == '-' && p + 2 < src_.size() && src_[p + 1] == closer && src_[p + 2] == '}') {
                    end = p + 3;
                    strip_after = true;
                } else if (!var && src_[p] == '+' && src_.compare(p + 1, 2, "%}") == 0) {
                    end = p + 3;
                } else if (src_[p] == closer && p + 1 < src_.size() && src_[p + 1] == '}') {
                    end = p + 2;
                }
                if (end) {
                    tokens_.push_back(Token{var ? Type::VariableEnd : Type::BlockEnd, "", line_at(p)});
                    pos_ = strip_after ? lstrip_from(end) : end;
                    return;
                }
            }
            p = token(p, balance);
        }
    }

    // Reads one token at p, which must lie inside the source and not on white space; tag() ensures
    // both.
    std::size_t token(std::size_t p, std::vector<char>& balance) {
        auto c = static_cast<unsigned char>(src_[p]);
        int line = line_at(p);
        if (is_name_start(c)) {
            std::size_t q = p + 1;
            while (q < src_.size() && is_name_char(static_cast<unsigned char>(src_[q]))) ++q;
            tokens_.push_back(Token{Type::Name, std::string(src_.substr(p, q - p)), line});
            return q;
        }
        if (std::isdigit(c)) return number(p, line);
        if (c == '\'' || c == '"') return string(p, line);
        // Tried before the single characters, otherwise "//" would come out as two "/" tokens.
        static const char* const two[] = {"//", "**", "==", "!=", ">=", "<="};
        for (const char* op : two) {
            if (src_.compare(p, 2, op) == 0) {
                tokens_.push_back(Token{Type::Operator, op, line});
                return p + 2;
            }
        }
        static const std::string_view one = "+-/*%~[](){}><=.:|,;";
        if (one.find(static_cast<char>(c)) == std::string_view::npos) {
            fail(std::string("unexpected char ") + core::py::repr_str(std::string(1, static_cast<char>(c))) + " at " +
                     std::to_string(p),
                 p);
        }
        if (c == '(' || c == '[' || c == '{') {
            balance.push_back(c == '(' ? ')' : c == '[' ? ']' : '}');
        } else if (c == ')' || c == ']' || c == '}') {
            if (balance.empty()) fail(std::string("unexpected '") + static_cast<char>(c) + "'", p);
            // In "{{ (a }}" the top of balance is ")", so the "}" fails here with "unexpected '}',
            // expected ')'" and does not end the tag.
            if (balance.back() != static_cast<char>(c)) {
                fail(std::string("unexpected '") + static_cast<char>(c) + "', expected '" + balance.back() + "'", p);
            }
            balance.pop_back();
        }
        tokens_.push_back(Token{Type::Operator, std::string(1, static_cast<char>(c)), line});
        return p + 1;
    }

    // Digits with single '_' separators; returns the end.
    std::size_t digits(std::size_t p, int base) const {
        std::size_t q = p;
        while (q < src_.size()) {
            char ch = src_[q];
            // An underscore is accepted only between two digits of the base: "1_000" is read
            // whole, but "1_" and "1__0" stop after the 1.
            if (ch == '_' && q > p && q + 1 < src_.size() && hex_digit(src_[q + 1]) >= 0 && hex_digit(src_[q + 1]) < base) {
                ++q;
                continue;
            }
            int d = hex_digit(ch);
            if (d < 0 || d >= base || (base <= 10 && !std::isdigit(static_cast<unsigned char>(ch)))) break;
            ++q;
        }
        return q;
    }

    std::size_t number(std::size_t p, int line) {
        // Digits after a "." are not read as a fraction, so "a.1.2" gives the integers 1 and 2 and
        // not the float 1.2.
        bool after_dot = !tokens_.empty() && tokens_.back().is_op(".");
        if (src_[p] == '0' && p + 1 < src_.size()) {
            char b = static_cast<char>(std::tolower(static_cast<unsigned char>(src_[p + 1])));
            int base = b == 'x' ? 16 : b == 'o' ? 8 : b == 'b' ? 2 : 0;
            if (base) {
                std::size_t start = p + 2;
                if (start < src_.size() && src_[start] == '_') ++start;
                std::size_t q = digits(start, base);
                // With no digit after the prefix, as in "0xg", a decimal 0 is read below and "xg"
                // is left for the next token.
                if (q > start) return integer(src_.substr(start, q - start), base, q, line);
            }
        }
        std::size_t q = digits(p, 10);
        bool is_float = false;
        // A dot or an exponent is taken only if a digit follows, so "1.x" and "1e" both give the
        // integer 1 and leave the rest.
        if (!after_dot && q + 1 < src_.size() && src_[q] == '.' && std::isdigit(static_cast<unsigned char>(src_[q + 1]))) {
            q = digits(q + 1, 10);
            is_float = true;
        }
        if (!after_dot && q < src_.size() && (src_[q] == 'e' || src_[q] == 'E')) {
            std::size_t e = q + 1;
            if (e < src_.size() && (src_[e] == '+' || src_[e] == '-')) ++e;
            if (e < src_.size() && std::isdigit(static_cast<unsigned char>(src_[e]))) {
                q = digits(e, 10);
                is_float = true;
            }
        }
        std::string_view text = src_.substr(p, q - p);
        if (!is_float) {
            // A decimal integer: "0", "00" or one without leading zeros; Jinja reads "007" as 0 0 7.
            if (text.size() > 1 && text[0] == '0') {
                // Keeps the leading run of zeros: "007" gives the integer 0 from "00", and
                // scanning resumes at the 7.
                std::size_t z = 1;
                while (z < text.size() && (text[z] == '0' || text[z] == '_')) ++z;
                // An underscore ending that run goes to the next token: for "0_7" z drops from 2
                // to 1.
                if (text[z - 1] == '_') --z;
                text = text.substr(0, z);
                q = p + z;
            }
            return integer(text, 10, q, line);
        }
        std::string clean;
        for (char ch : text) {
            if (ch != '_') clean += ch;
        }
        Token t{Type::Float, clean, line};
        t.float_value = core::py::parse_float(clean);
        tokens_.push_back(std::move(t));
        return q;
    }

    std::size_t integer(std::string_view text, int base, std::size_t end, int line) {
        std::uint64_t v = 0;
        for (char ch : text) {
            if (ch == '_') continue;
            auto d = static_cast<std::uint64_t>(hex_digit(ch));
            // Testing before multiplying keeps v * base + d within INT64_MAX. In base 10 with v at
            // 922337203685477580, a next digit of 7 passes, but 8 fails because (INT64_MAX - 8) /
            // 10 is one less than v.
            if (v > (static_cast<std::uint64_t>(INT64_MAX) - d) / static_cast<std::uint64_t>(base)) {
                fail("integer literal too large", end);
            }
            v = v * static_cast<std::uint64_t>(base) + d;
        }
        Token t{Type::Integer, std::string(text), line};
        t.int_value = static_cast<std::int64_t>(v);
        tokens_.push_back(std::move(t));
        return end;
    }

    std::size_t string(std::size_t p, int line) {
        char quote = src_[p];
        std::string out;
        std::size_t q = p + 1;
        for (;;) {
            if (q >= src_.size()) fail("unexpected end of string", p);
            char ch = src_[q];
            if (ch == quote) break;
            if (ch != '\\') {
                out += ch;
                ++q;
                continue;
            }
            if (q + 1 >= src_.size()) fail("unexpected end of string", p);
            q = escape(q + 1, out, p);
        }
        tokens_.push_back(Token{Type::String, std::move(out), line});
        return q + 1;
    }

    // One Python escape sequence starting after the backslash; returns the end.
    std::size_t escape(std::size_t q, std::string& out, std::size_t string_start) {
        char e = src_[q];
        switch (e) {
            case '\n': return q + 1;
            case '\\': out += '\\'; return q + 1;
            case '\'': out += '\''; return q + 1;
            case '"': out += '"'; return q + 1;
            case 'a': out += '\a'; return q + 1;
            case 'b': out += '\b'; return q + 1;
            case 'f': out += '\f'; return q + 1;
            case 'n': out += '\n'; return q + 1;
            case 'r': out += '\r'; return q + 1;
            case 't': out += '\t'; return q + 1;
            case 'v': out += '\v'; return q + 1;
            default: break;
        }
        // Takes at most three octal digits: "\101" gives 1 * 64 + 0 * 8 + 1 = 65, an "A", and a
        // fourth digit would be plain text.
        if (e >= '0' && e <= '7') {
            char32_t cp = 0;
            std::size_t n = 0;
            while (n < 3 && q < src_.size() && src_[q] >= '0' && src_[q] <= '7') {
                cp = cp * 8 + static_cast<char32_t>(src_[q] - '0');
                ++q;
                ++n;
            }
            core::utf8::append(out, cp);
            return q;
        }
        int width = e == 'x' ? 2 : e == 'u' ? 4 : e == 'U' ? 8 : 0;
        if (!width) {
            out += '\\';
            // Returning q and not q + 1 makes string() read the character as plain text, so "\d"
            // keeps both characters. It cannot be a quote, which the switch has handled.
            return q;  // unknown escapes stay as they are
        }
        char32_t cp = 0;
        for (int i = 1; i <= width; ++i) {
            // q is on the letter, so the digits start at offset 1: "\x41" gives 4 * 16 + 1 = 65.
            // The end of the source counts as a bad digit.
            int d = q + static_cast<std::size_t>(i) < src_.size() ? hex_digit(src_[q + static_cast<std::size_t>(i)]) : -1;
            if (d < 0) fail(std::string("truncated \\") + e + " escape in string literal", string_start);
            cp = cp * 16 + static_cast<char32_t>(d);
        }
        // Surrogates and values above 0x10FFFF have no valid UTF-8 form.
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) fail("illegal Unicode character in string literal", string_start);
        core::utf8::append(out, cp);
        return q + static_cast<std::size_t>(width) + 1;
    }

    std::string_view src_;
    const std::string& name_;
    std::size_t pos_ = 0;
    std::vector<Token> tokens_;
    int line_ = 1;
    std::size_t line_pos_ = 0;
};

}  // namespace

std::string normalise_source(std::string_view source) {
    std::string out;
    out.reserve(source.size());
    for (std::size_t i = 0; i < source.size(); ++i) {
        char c = source[i];
        if (c == '\r') {
            out += '\n';
            // Skips the "\n" of a "\r\n" pair, which would otherwise become two line breaks.
            if (i + 1 < source.size() && source[i + 1] == '\n') ++i;
        } else {
            out += c;
        }
    }
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

std::vector<Token> tokenize(std::string_view source, const std::string& template_name) {
    return Lexer(source, template_name).run();
}

}  // namespace quvenor::templating
