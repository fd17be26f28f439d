/*
 * Scans XML text from one '<' to the next without building a tree or checking that start and end
 * tags match. for_each_tag keeps the position and lets its visitor choose where to go on, so a
 * caller can jump over a stretch; count_elements is a visitor that skips nothing, while names and
 * end_tag_at each test a single tag.
 */
#include "backend/server/xml_tags.hpp"

namespace quvenor::server {

namespace {

constexpr auto npos = std::string_view::npos;

bool is_xml_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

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

}  // namespace

bool for_each_tag(std::string_view xml, const std::function<std::size_t(std::string_view tag, std::size_t after)>& visit) {
    std::size_t at = 0;
    while ((at = xml.find('<', at)) != npos) {
        const std::string_view rest = xml.substr(at);
        if (rest.starts_with("<!--")) {
            // The search begins behind the opener, so the dashes of "<!-->" do not also serve as
            // the closing ones: that comment is still open.
            at = past(xml, at + 4, "-->");
        } else if (rest.starts_with("<![CDATA[")) {
            at = past(xml, at + 9, "]]>");
        } else if (rest.starts_with("<?")) {
            at = past(xml, at + 2, "?>");
        } else if (rest.starts_with("<!")) {
            // Tested after comments and CDATA, which begin with "<!" too; whatever else does ends
            // the walk.
            return false;
        } else {
            const std::size_t gt = tag_end(xml, at);
            if (gt == npos) return false;
            at = visit(xml.substr(at + 1, gt - at - 1), gt + 1);
        }
        if (at == npos) return false;
    }
    return true;
}

bool names(std::string_view tag, std::string_view name) {
    if (!tag.starts_with(name)) return false;
    // The length is compared first, so the index stays in range; "int" matches "int/" and "int
    // a='1'" but not "integer".
    return tag.size() == name.size() || is_xml_space(tag[name.size()]) || tag[name.size()] == '/';
}

bool end_tag_at(std::string_view xml, std::size_t lt, std::string_view name) {
    std::string_view rest = xml.substr(lt);
    if (!rest.starts_with("</")) return false;
    rest.remove_prefix(2);
    if (!rest.starts_with(name)) return false;
    rest.remove_prefix(name.size());
    while (!rest.empty() && is_xml_space(rest.front())) rest.remove_prefix(1);
    return rest.starts_with('>');
}

std::size_t count_elements(std::string_view xml) {
    std::size_t count = 0;
    for_each_tag(xml, [&count](std::string_view tag, std::size_t after) {
        // "<a><b/></a>" arrives as "a", "b/" and "/a" and counts 2.
        if (!tag.starts_with('/')) ++count;
        return after;
    });
    return count;
}

}  // namespace quvenor::server
