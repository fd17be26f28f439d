/*
 * Searches the raw text for "<!" without parsing, so one inside a comment or CDATA section is
 * judged like any other.
 */
#include "backend/server/document_type.hpp"

namespace quvenor::server {

bool holds_document_type(std::string_view xml) {
    if (xml.find('\0') != std::string_view::npos) return true;
    for (std::size_t at = xml.find("<!"); at != std::string_view::npos; at = xml.find("<!", at + 2)) {
        const std::string_view rest = xml.substr(at + 2);
        if (rest.substr(0, 2) != "--" && rest.substr(0, 7) != "[CDATA[") return true;
    }
    return false;
}

}  // namespace quvenor::server
