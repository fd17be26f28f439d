// Text services of the option parser: Python's textwrap and splitlines, argparse's "%(name)s"
// expansion, the negative-number test and the terminal width.
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "core/args.hpp"
#include "core/errors.hpp"
#include "core/pytext.hpp"
#include "core/unicode_tables.hpp"
#include "core/utf8.hpp"

namespace quvenor::core::args::detail {

namespace {

// ---- textwrap ----

using Chunk = std::u32string;

// Accepts a decimal digit of any script, not only 0 to 9, since the table lookup gives a negative
// value for everything else.
bool is_digit(char32_t c) { return unicode::decimal_value(c) >= 0; }

// Python's \w; characters outside ASCII count as word characters unless they are white space.
bool is_word(char32_t c) {
    if (c < 128) {
        return (c >= U'0' && c <= U'9') || (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') ||
               c == U'_';
    }
    return !py::is_space(c);
}

// The underscore passes as a letter here and digits do not, so "utf-8" is never broken after its
// hyphen.
bool is_letter(char32_t c) { return is_word(c) && !is_digit(c); }

// What may stand directly before an em-dash: "wait!--what" splits at the dashes just as
// "wait--what" does. The character after the dashes must pass the narrower is_word.
bool is_word_punct(char32_t c) {
    return is_word(c) || c == U'!' || c == U'"' || c == U'\'' || c == U'&' || c == U'.' ||
           c == U',' || c == U'?';
}

// An empty chunk counts as blank, and wrap_lines relies on that to drop a zero-length cut. The
// test is py::is_space, not the six characters at which split_chunks breaks.
bool is_blank_chunk(const Chunk& chunk) {
    for (char32_t c : chunk) {
        if (!py::is_space(c)) return false;
    }
    return true;
}

// textwrap's word splitting: runs of white space, em-dashes between words, and words that may
// break after the hyphens of compound words ("goof-" "ball").
std::vector<Chunk> split_chunks(const std::u32string& t) {
    const std::size_t n = t.size();
    // Reading past the end yields NUL, which is neither a hyphen nor a word character, so the
    // lookahead below needs no bounds checks.
    auto at = [&](std::size_t i) { return i < n ? t[i] : U'\0'; };
    auto dash_run_then_word = [&](std::size_t i) {
        std::size_t r = i;
        while (r < n && t[r] == U'-') ++r;
        // A single hyphen or a trailing run does not qualify. Because a word character must follow
        // the run, the loop that later consumes the dashes stops before the end of the text.
        return r - i >= 2 && r < n && is_word(t[r]);
    };
    std::vector<Chunk> chunks;
    std::size_t p = 0;
    while (p < n) {
        std::size_t end = p;
        if (is_ascii_space(t[p])) {
            while (end < n && is_ascii_space(t[end])) ++end;
        } else if (p > 0 && is_word_punct(t[p - 1]) && dash_run_then_word(p)) {
            while (t[end] == U'-') ++end;
        } else {
            // Starting at p + 1 makes each chunk at least one character long, so the outer loop
            // always advances.
            for (std::size_t q = p + 1;; ++q) {
                // Needs two letters before the hyphen, or letter-hyphen-letter, and the same after
                // it. "a-b-cd" gives "a-b-" and "cd", while "e-mail" stays whole because only one
                // letter precedes its hyphen.
                const bool hyphen =
                    at(q) == U'-' &&
                    ((q >= 2 && is_letter(t[q - 2]) && is_letter(t[q - 1])) ||
                     (q >= 3 && is_letter(t[q - 3]) && t[q - 2] == U'-' && is_letter(t[q - 1]))) &&
                    is_letter(at(q + 1)) &&
                    (is_letter(at(q + 2)) || (at(q + 2) == U'-' && is_letter(at(q + 3))));
                if (hyphen) {
                    end = q + 1;
                    break;
                }
                // The end of the text is tested first, as t[q] is out of range there.
                if (q == n || is_ascii_space(t[q]) ||
                    (is_word_punct(t[q - 1]) && dash_run_then_word(q))) {
                    end = q;
                    break;
                }
            }
        }
        // The chunks joined in order give back the text exactly, white space included.
        chunks.push_back(t.substr(p, end - p));
        p = end;
    }
    return chunks;
}

std::string encode(const Chunk& text) {
    std::string out;
    for (char32_t c : text) utf8::append(out, c);
    return out;
}

// Fills lines greedily with chunks, measuring in decoded characters rather than bytes. White space
// is not normalised: a tab or line break between two words stays in the line and counts as one
// column. Blank text gives no lines at all.
std::vector<std::string> wrap_lines(std::string_view text, int width, const std::string& indent) {
    if (width <= 0) throw ValueError("invalid width " + std::to_string(width) + " (must be > 0)");
    std::u32string decoded;
    for (std::size_t pos = 0; pos < text.size();) decoded += utf8::decode(text, pos);
    std::vector<Chunk> chunks = split_chunks(decoded);
    // Reversed so that the next chunk is at the back, where taking it is cheap.
    std::reverse(chunks.begin(), chunks.end());

    // Zero or negative when the indent is as wide as the width or wider; the cutting step below
    // then takes one character per line, so the loop still ends.
    const int room = width - static_cast<int>(utf8::length(indent));
    std::vector<std::string> lines;
    while (!chunks.empty()) {
        std::vector<Chunk> line;
        int line_len = 0;
        // White space at a wrap point is dropped, but the text's own leading white space is kept
        // on the first line.
        if (is_blank_chunk(chunks.back()) && !lines.empty()) chunks.pop_back();
        while (!chunks.empty() && line_len + static_cast<int>(chunks.back().size()) <= room) {
            line_len += static_cast<int>(chunks.back().size());
            line.push_back(std::move(chunks.back()));
            chunks.pop_back();
        }
        // A word longer than a whole line is cut, after its last fitting hyphen if it has one.
        if (!chunks.empty() && static_cast<int>(chunks.back().size()) > room) {
            // Zero when the line is already exactly full; the cut is then empty and the word waits
            // for the next line.
            const std::size_t space_left = static_cast<std::size_t>(room < 1 ? 1 : room - line_len);
            Chunk& chunk = chunks.back();
            std::size_t end = space_left;
            if (chunk.size() > space_left && space_left > 0) {
                const std::size_t hyphen = chunk.rfind(U'-', space_left - 1);
                // With 5 columns left, "12-34567" is cut into "12-" and "34567". Leading dashes do
                // not count as a break point, so "--verylong" becomes "--ver" and "ylong".
                if (hyphen != Chunk::npos && hyphen > 0 && chunk.find_first_not_of(U'-') < hyphen) {
                    end = hyphen + 1;
                }
            }
            line.push_back(chunk.substr(0, end));
            chunk.erase(0, end);
        }
        // Removes the last chunk if it is white space or the empty piece of a zero-length cut.
        if (!line.empty() && is_blank_chunk(line.back())) line.pop_back();
        if (!line.empty()) {
            std::string out = indent;
            for (const auto& chunk : line) out += encode(chunk);
            lines.push_back(std::move(out));
        }
    }
    return lines;
}

}  // namespace

// A no-break space is not among these, so split_chunks does not end a word at it.
bool is_ascii_space(char32_t c) {
    return c == U'\t' || c == U'\n' || c == U'\v' || c == U'\f' || c == U'\r' || c == U' ';
}

std::vector<std::string> wrap(std::string_view text, int width) {
    return wrap_lines(text, width, "");
}

// The indent goes before every line and counts towards the width. No wrapped line is empty, so an
// empty result reliably means that the first line is still to come.
std::string fill(std::string_view text, int width, const std::string& indent) {
    std::string out;
    for (const auto& line : wrap_lines(text, width, indent)) {
        if (!out.empty()) out += '\n';
        out += line;
    }
    return out;
}

std::vector<std::string> splitlines(std::string_view text, bool keepends) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        // Unsigned, because a plain char may be negative and would then never equal 0xc2 or 0xe2.
        const unsigned char c = static_cast<unsigned char>(text[i]);
        std::size_t brk = 0;  // length of the line break at i
        if (c == '\r') {
            brk = i + 1 < text.size() && text[i + 1] == '\n' ? 2 : 1;
        } else if (c == '\n' || c == '\v' || c == '\f' || (c >= 0x1c && c <= 0x1e)) {
            brk = 1;
        } else if (c == 0xc2 && i + 1 < text.size() &&
                   static_cast<unsigned char>(text[i + 1]) == 0x85) {
            brk = 2;  // U+0085
        } else if (c == 0xe2 && i + 2 < text.size() &&
                   static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                   (static_cast<unsigned char>(text[i + 2]) == 0xa8 ||
                    static_cast<unsigned char>(text[i + 2]) == 0xa9)) {
            brk = 3;  // U+2028, U+2029
        }
        if (brk == 0) {
            ++i;
            continue;
        }
        lines.emplace_back(text.substr(start, (keepends ? i + brk : i) - start));
        i += brk;
        start = i;
    }
    // Text ending in a break adds no empty last line: "a\n" gives just "a", whereas "\n\n" gives
    // two empty lines.
    if (start < text.size()) lines.emplace_back(text.substr(start));
    return lines;
}

std::string expand(std::string_view text, const Dict& mapping) {
    static constexpr std::string_view conversions = "diouxXeEfFgGcrsa";
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] != '%') {
            out += text[i++];
            continue;
        }
        if (i + 1 < text.size() && text[i + 1] == '%') {
            out += '%';
            i += 2;
            continue;
        }
        if (i + 1 >= text.size() || text[i + 1] != '(') {
            throw ValueError("a '%' in a help text must be '%%' or '%(name)s': " +
                             py::repr_str(text));
        }
        // The name may itself hold balanced parentheses, as Python allows.
        std::size_t j = i + 2;
        // Depth starts at 1 for the parenthesis already passed, and the loop leaves j on the
        // matching one, or at the end of the text if there is none.
        for (int depth = 1; j < text.size(); ++j) {
            if (text[j] == '(') ++depth;
            if (text[j] == ')' && --depth == 0) break;
        }
        if (j >= text.size()) throw ValueError("incomplete format key");
        const std::string name(text.substr(i + 2, j - i - 2));
        std::size_t k = j + 1;
        while (k < text.size() && conversions.find(text[k]) == std::string_view::npos) ++k;
        if (k >= text.size()) throw ValueError("incomplete format");
        const Value* value = mapping.find(Value(name));
        if (!value) throw KeyError(py::repr_str(name));
        // Rebuilds the specification without its name, so "%(width)5d" is formatted as "%5d". The
        // one-element tuple passes the value as a single argument.
        out += py::percent_format("%" + std::string(text.substr(j + 1, k - j)),
                                  Value::tuple({*value}));
        i = k + 1;
    }
    return out;
}

bool looks_like_negative_number(std::string_view word) {
    // ^-\d+$ or ^-\d*\.\d+$ with Unicode digits, where $ also matches before a final line break
    if (word.ends_with('\n')) word.remove_suffix(1);
    if (word.size() < 2 || word[0] != '-') return false;
    std::size_t digits_before = 0, digits_after = 0;
    bool dot = false;
    for (std::size_t pos = 1; pos < word.size();) {
        const char32_t c = utf8::decode(word, pos);
        if (c == U'.' && !dot) {
            dot = true;
        } else if (unicode::decimal_value(c) >= 0) {
            ++(dot ? digits_after : digits_before);
        } else {
            return false;
        }
    }
    // "-5" and "-.5" pass, "-5." fails for want of digits after the point, and a second point has
    // already been rejected in the loop.
    return dot ? digits_after > 0 : digits_before > 0;
}

int text_width() {
    int columns = 0;
    if (const char* env = std::getenv("COLUMNS")) {
        std::int64_t n = 0;
        // An unparsable, non-positive or huge COLUMNS is ignored in favour of the terminal; the
        // upper bound keeps the cast to int exact.
        if (py::try_parse_int(env, n) && n > 0 && n < (1 << 30)) columns = static_cast<int>(n);
    }
    if (columns <= 0) {
        winsize size{};
        // The call fails when standard output is not a terminal, and a terminal may report 0
        // columns; both give 80, hence a result of 78.
        columns =
            ::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 ? size.ws_col : 80;
    }
    return columns - 2;
}

}  // namespace quvenor::core::args::detail
