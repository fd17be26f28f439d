// The tags of an XML-RPC request, in order, for the quick looks the server takes at the text
// before the XML-RPC library reads it. Comments, CDATA sections and processing instructions are
// passed over; '>' inside a quoted attribute value does not end a tag.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

namespace quvenor::server {

// Calls `visit(tag, after)` for each tag: the text between '<' and '>' and the position just past
// the '>'; `visit` returns where the walk goes on (`after`, or further on). Returns false when the
// walk stopped early: at a document type declaration, or where a tag, comment, CDATA section or
// processing instruction has no end.
bool for_each_tag(std::string_view xml, const std::function<std::size_t(std::string_view tag, std::size_t after)>& visit);

// Whether `tag` (the text between '<' and '>') names the element `name`, followed by nothing, a
// blank or a '/'.
bool names(std::string_view tag, std::string_view name);

// Whether `xml` from `lt` on is the end tag of `name`: "</name", blanks, ">".
bool end_tag_at(std::string_view xml, std::size_t lt, std::string_view name);

// The elements of `xml` (start and empty-element tags) up to where for_each_tag stops.
std::size_t count_elements(std::string_view xml);

}  // namespace quvenor::server
