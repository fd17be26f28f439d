/*
 * Finds the file name that a reply's headers declare, first in content-disposition and then in
 * content-type. The header's bytes are read as Latin-1 characters, cut into parameters at the
 * semicolons outside quotes, and the pieces of RFC 2231 parameters are sorted and joined. Until
 * the charset is applied, each character stands for one byte, which is how decode_extended can get
 * the original bytes back. Values stay quoted between these steps and lose their quotes at the
 * end.
 */
#include "frontend/driver/reply_file_name.hpp"

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/pytext.hpp"
#include "core/utf8.hpp"

namespace quvenor::frontend::driver {
namespace {

// Changes ASCII letters alone, so the bytes of longer UTF-8 characters pass through untouched.
std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// Each byte becomes the character of the same number: 0xE9 becomes U+00E9, two bytes in UTF-8. The
// unsigned cast keeps bytes from 0x80 up from turning negative where char is signed.
std::string latin1_to_utf8(std::string_view bytes) {
    std::string out;
    for (char c : bytes) core::utf8::append(out, static_cast<unsigned char>(c));
    return out;
}

// The search resumes behind the inserted text; otherwise doubling a backslash would find its own
// result again and never end.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
    for (std::size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size())) {
        text.replace(pos, from.size(), to);
    }
    return text;
}

// A value between double quotes (or angle brackets) loses them; inside double quotes "\\" and
// "\"" stand for "\" and '"'.
std::string unquote(const std::string& text) {
    // A lone quote is both front and back of its text; the size check keeps the length size() - 2
    // from wrapping around.
    if (text.size() > 1) {
        if (text.front() == '"' && text.back() == '"') {
            return replace_all(replace_all(text.substr(1, text.size() - 2), "\\\\", "\\"), "\\\"", "\"");
        }
        if (text.front() == '<' && text.back() == '>') return text.substr(1, text.size() - 2);
    }
    return text;
}

// Backslashes are doubled before quotes are escaped. In the other order the backslash put before a
// quote would itself be doubled.
std::string quote(const std::string& text) { return replace_all(replace_all(text, "\\", "\\\\"), "\"", "\\\""); }

std::size_t count(std::string_view text, std::string_view what) {
    std::size_t n = 0;
    for (std::size_t pos = text.find(what); pos != std::string_view::npos; pos = text.find(what, pos + what.size())) ++n;
    return n;
}

// The ";"-separated parts of a header value; a ";" inside a quoted string separates nothing.
// A part "name=value" gets its name lower-cased and the blanks around "=" removed.
std::vector<std::string> split_params(const std::string& value) {
    std::vector<std::string> parts;
    // The added ";" lets one loop cut the first part like the rest. Even an empty value then
    // yields one empty part, which parameters() relies on when it takes the front.
    std::string rest = ";" + value;
    while (!rest.empty() && rest.front() == ';') {
        rest.erase(0, 1);
        std::size_t end = rest.find(';');
        while (end != std::string::npos && end > 0) {
            const std::string_view head(rest.data(), end);
            // An even number of unescaped quotes before the ";" means it stands outside a string.
            // In a="x;y";b the first ";" has one quote before it and is passed over, the second
            // has two and ends the part.
            if ((count(head, "\"") - count(head, "\\\"")) % 2 == 0) break;
            end = rest.find(';', end + 1);
        }
        // Without a separating ";", as after a quote that is never closed, all that remains is the
        // last part.
        if (end == std::string::npos) end = rest.size();
        std::string part = rest.substr(0, end);
        if (const std::size_t eq = part.find('='); eq != std::string::npos) {
            part = ascii_lower(core::py::strip(part.substr(0, eq))) + "=" + core::py::strip(part.substr(eq + 1));
        }
        parts.push_back(core::py::strip(part));
        // What remains is empty or starts with the next ";", as the loop condition expects.
        rest.erase(0, end);
    }
    return parts;
}

// An RFC 2231 value: charset, language and the text whose characters are the encoded bytes.
struct Extended {
    std::string charset;
    // Still in double quotes and escaped; decode_extended takes them off.
    std::string text;
};
// A parameter's value: the quoted text, or an RFC 2231 value.
using ParamValue = std::variant<std::string, Extended>;

bool is_word_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// "name*", "name*3" or "name*3*": the name and, when given, the continuation number.
bool split_continuation(const std::string& name, std::string& base, std::optional<std::int64_t>& number) {
    const std::size_t star = name.find('*');
    // With nothing before the star there is no base name, and the caller keeps the parameter as a
    // plain one.
    if (star == std::string::npos || star == 0) return false;
    if (!std::all_of(name.begin(), name.begin() + static_cast<std::ptrdiff_t>(star), is_word_char)) return false;
    std::string_view tail(name);
    tail.remove_prefix(star + 1);
    // The size check leaves the tail of "name**" as "*", which then fails the digit test, so that
    // name is not a continuation.
    if (tail.ends_with('*') && tail.size() > 1) tail.remove_suffix(1);
    if (!tail.empty() && !std::all_of(tail.begin(), tail.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
    base = name.substr(0, star);
    number = tail.empty() ? std::nullopt : std::optional<std::int64_t>(core::py::parse_int(tail));
    return true;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// %XX escapes replaced by the character U+00XX; a "%" not followed by two hex digits stays.
std::string percent_decode_latin1(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // For "%C3%A9" this gives U+00C3 and U+00A9, which latin1_bytes later turns into the bytes
        // C3 A9, a single "é" in UTF-8.
        if (text[i] == '%' && i + 2 < text.size() && hex_digit(text[i + 1]) >= 0 && hex_digit(text[i + 2]) >= 0) {
            core::utf8::append(out, static_cast<char32_t>(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2])));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

struct Continuation {
    std::optional<std::int64_t> number;
    std::string value;
    // Set when the name ends in a star: true for "name*" and "name*3*", false for "name*3".
    bool encoded;
};

// Pieces without a number come first, and numbers compare as integers, so 10 follows 9. Value and
// encoding settle equal numbers, making the result independent of the order in the header.
bool continuation_before(const Continuation& a, const Continuation& b) {
    if (a.number != b.number) return !a.number || (b.number && *a.number < *b.number);
    if (a.value != b.value) return a.value < b.value;
    return a.encoded < b.encoded;
}

// The parameters of a header value with their quoting kept, RFC 2231 parameters joined and
// placed after the plain ones. The first part (the disposition or media type) is kept as it is.
std::vector<std::pair<std::string, ParamValue>> parameters(const std::string& header_value) {
    std::vector<std::pair<std::string, std::string>> raw;
    for (const std::string& part : split_params(header_value)) {
        const std::size_t eq = part.find('=');
        if (eq == std::string::npos) {
            raw.emplace_back(core::py::strip(part), "");
        } else {
            raw.emplace_back(core::py::strip(part.substr(0, eq)), core::py::strip(part.substr(eq + 1)));
        }
    }
    std::vector<std::pair<std::string, ParamValue>> params;
    params.emplace_back(raw.front().first, raw.front().second);
    std::vector<std::pair<std::string, std::vector<Continuation>>> extended;
    for (std::size_t i = 1; i < raw.size(); ++i) {
        const auto& [name, value] = raw[i];
        std::string base;
        std::optional<std::int64_t> number;
        if (!split_continuation(name, base, number)) {
            // Unquoting and quoting again brings bare and quoted values to one form, so
            // parameter() can strip both alike.
            params.emplace_back(name, "\"" + quote(unquote(value)) + "\"");
            continue;
        }
        // Groups keep the order in which their base names first appear.
        auto group = std::find_if(extended.begin(), extended.end(), [&](const auto& g) { return g.first == base; });
        if (group == extended.end()) group = extended.insert(extended.end(), {base, {}});
        group->second.push_back({number, unquote(value), name.ends_with('*')});
    }
    for (auto& [name, pieces] : extended) {
        std::stable_sort(pieces.begin(), pieces.end(), continuation_before);
        std::string joined;
        bool encoded = false;
        for (const Continuation& piece : pieces) {
            // Percent escapes count in encoded pieces only: name*0*=utf-8''a%20 followed by
            // name*1=b%20 joins to utf-8''a b%20.
            joined += piece.encoded ? percent_decode_latin1(piece.value) : piece.value;
            encoded = encoded || piece.encoded;
        }
        joined = quote(joined);
        // In utf-8'en'my name the apostrophes are at 5 and 8, so the charset is "utf-8" and the
        // text "my name". The language between them is dropped, and later apostrophes belong to
        // the text.
        const std::size_t first = joined.find('\'');
        const std::size_t second = first == std::string::npos ? first : joined.find('\'', first + 1);
        if (!encoded) {
            params.emplace_back(name, "\"" + joined + "\"");
        } else if (second == std::string::npos) {
            // No charset and language: read as US-ASCII.
            params.emplace_back(name, Extended{"us-ascii", "\"" + joined + "\""});
        } else {
            params.emplace_back(name, Extended{joined.substr(0, first), "\"" + joined.substr(second + 1) + "\""});
        }
    }
    return params;
}

// The characters of `text` (all below U+0100) taken as bytes.
std::string latin1_bytes(const std::string& text) {
    std::string bytes;
    // The loop has no step of its own: decode moves pos past the character it reads.
    for (std::size_t pos = 0; pos < text.size();) bytes.push_back(static_cast<char>(core::utf8::decode(text, pos)));
    return bytes;
}

// A charset name as codec lookup sees it: lower case, runs of other characters than letters,
// digits and "." turned into one "_", none at either end.
std::string normalized_charset(const std::string& charset) {
    std::string name;
    bool gap = false;
    for (char c : ascii_lower(charset)) {
        const bool alnum = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.';
        if (!alnum) {
            gap = true;
            continue;
        }
        // The "_" is written once the next kept character arrives, so runs at either end leave
        // nothing: "ISO--8859-1" becomes "iso_8859_1".
        if (gap && !name.empty()) name.push_back('_');
        name.push_back(c);
        gap = false;
    }
    return name;
}

// Compares exactly, so the lists passed in must hold names in the form normalized_charset
// produces.
bool one_of(const std::string& name, std::initializer_list<std::string_view> names) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// An RFC 2231 value in its charset; a charset this reader does not know leaves the text as it is.
std::string decode_extended(const Extended& value) {
    const std::string charset = normalized_charset(value.charset);
    const std::string text = unquote(value.text);
    const std::string bytes = latin1_bytes(text);
    if (one_of(charset, {"utf_8", "utf8", "u8", "utf", "utf8_ucs2", "utf8_ucs4", "cp65001"})) {
        return core::utf8::replace_invalid(bytes);
    }
    if (one_of(charset, {"latin_1", "latin1", "latin", "l1", "iso_8859_1", "iso8859_1", "iso8859", "8859", "cp819",
                         "ibm819", "csisolatin1", "iso_8859_1_1987", "iso_ir_100"})) {
        return latin1_to_utf8(bytes);
    }
    if (one_of(charset, {"ascii", "us_ascii", "us", "646", "cp367", "ibm367", "csascii", "iso646_us", "iso_ir_6",
                         "ansi_x3.4_1968", "ansi_x3_4_1968", "ansi_x3.4_1986", "iso_646.irv_1991"})) {
        std::string out;
        // The "us-ascii" that parameters() fills in for a missing charset ends up here. Bytes from
        // 0x80 up become the replacement character instead of failing.
        for (char c : bytes) {
            if (static_cast<unsigned char>(c) < 0x80) out.push_back(c);
            else core::utf8::append(out, U'\uFFFD');
        }
        return out;
    }
    return unquote(text);
}

// The name must be given in lower case, as only the keys are lowered. The first match wins, and
// the pointer refers into the caller's headers.
const std::string* first_header(const cloud::http::Headers& headers, std::string_view name) {
    for (const auto& [key, value] : headers) {
        if (ascii_lower(key) == name) return &value;
    }
    return nullptr;
}

std::optional<ParamValue> parameter(const cloud::http::Headers& headers, std::string_view header, std::string_view name) {
    const std::string* value = first_header(headers, header);
    if (value == nullptr) return std::nullopt;
    // Plain parameters precede the joined ones in this list, so when both filename= and filename*=
    // are given, the plain one is returned.
    for (auto& [key, param] : parameters(latin1_to_utf8(*value))) {
        if (ascii_lower(key) != name) continue;
        if (auto* text = std::get_if<std::string>(&param)) return ParamValue(unquote(*text));
        return param;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> declared_file_name(const cloud::http::Headers& headers) {
    std::optional<ParamValue> name = parameter(headers, "content-disposition", "filename");
    // Tried only when there is no filename parameter at all; an empty filename still counts as
    // declared and yields an empty string.
    if (!name) name = parameter(headers, "content-type", "name");
    if (!name) return std::nullopt;
    if (auto* extended = std::get_if<Extended>(&*name)) return core::py::strip(decode_extended(*extended));
    // The quotes from parameters() are already gone; this second pass removes a pair that was part
    // of the value, so filename="<a.txt>" gives a.txt.
    return core::py::strip(unquote(std::get<std::string>(*name)));
}

}  // namespace quvenor::frontend::driver
