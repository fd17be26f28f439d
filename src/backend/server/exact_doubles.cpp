#include "backend/server/exact_doubles.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>

#include "core/pytext.hpp"

namespace quvenor::server {

namespace {

constexpr auto npos = std::string_view::npos;

bool is_xml_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The text strtod reads as exactly `x`: the significand as a hexadecimal integer and a binary
// exponent, or the words inf and nan.
std::string exact_text(double x) {
    if (std::isnan(x)) return "nan";
    const std::string sign = std::signbit(x) ? "-" : "";
    if (std::isinf(x)) return sign + "inf";
    if (x == 0.0) return sign + "0x0p0";
    int exponent = 0;
    const double fraction = std::frexp(std::fabs(x), &exponent);  // in [0.5, 1)
    // 53 bits hold every significand, subnormal ones included, as a whole number.
    const auto significand = static_cast<std::uint64_t>(std::ldexp(fraction, 53));
    char text[40];
    std::snprintf(text, sizeof text, "0x%llxp%d", static_cast<unsigned long long>(significand), exponent - 53);
    return sign + text;
}

// The position just past the first `end` at or after `from`, or npos.
std::size_t past(std::string_view xml, std::size_t from, std::string_view end) {
    const std::size_t at = xml.find(end, from);
    return at == npos ? npos : at + end.size();
}

// The position of the '>' that ends the tag opened at `lt`, outside quoted attribute values.
std::size_t tag_end(std::string_view xml, std::size_t lt) {
    char quote = 0;
    for (std::size_t i = lt + 1; i < xml.size(); ++i) {
        const char c = xml[i];
        if (quote != 0) {
            if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '>') {
            return i;
        }
    }
    return npos;
}

// Whether `tag` (the text between '<' and '>') names the element `name`, followed by nothing, a
// blank or a '/'.
bool names(std::string_view tag, std::string_view name) {
    if (!tag.starts_with(name)) return false;
    return tag.size() == name.size() || is_xml_space(tag[name.size()]) || tag[name.size()] == '/';
}

// Whether `xml` from `lt` on is the end tag of `name`: "</name", blanks, ">".
bool end_tag_at(std::string_view xml, std::size_t lt, std::string_view name) {
    std::string_view rest = xml.substr(lt);
    if (!rest.starts_with("</")) return false;
    rest.remove_prefix(2);
    if (!rest.starts_with(name)) return false;
    rest.remove_prefix(name.size());
    while (!rest.empty() && is_xml_space(rest.front())) rest.remove_prefix(1);
    return rest.starts_with('>');
}

}  // namespace

std::string exact_doubles(std::string_view call_xml) {
    const std::string_view xml = call_xml;
    std::string out;
    out.reserve(xml.size());
    std::size_t copied = 0;  // xml[0, copied) is in out
    std::size_t at = 0;
    while ((at = xml.find('<', at)) != npos) {
        const std::string_view rest = xml.substr(at);
        if (rest.starts_with("<!--")) {
            at = past(xml, at + 4, "-->");
        } else if (rest.starts_with("<![CDATA[")) {
            at = past(xml, at + 9, "]]>");
        } else if (rest.starts_with("<?")) {
            at = past(xml, at + 2, "?>");
        } else if (rest.starts_with("<!")) {
            return std::string(call_xml);
        } else {
            const std::size_t gt = tag_end(xml, at);
            if (gt == npos) return std::string(call_xml);
            const std::string_view tag = xml.substr(at + 1, gt - at - 1);
            at = gt + 1;
            if (!names(tag, "double") || tag.ends_with('/')) continue;
            const std::size_t next = xml.find('<', at);
            if (next == npos || !end_tag_at(xml, next, "double")) continue;
            const std::string_view text = xml.substr(at, next - at);
            double value = 0.0;
            // A character reference would need the XML reader's decoding; such a text stays.
            if (text.find('&') != npos || !core::py::try_parse_float(text, value)) continue;
            out.append(xml.substr(copied, at - copied));
            out += exact_text(value);
            copied = next;
            at = next;
        }
        if (at == npos) return std::string(call_xml);
    }
    out.append(xml.substr(copied));
    return out;
}

}  // namespace quvenor::server
