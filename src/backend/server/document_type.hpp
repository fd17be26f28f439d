// XML-RPC has no document type declaration, and one is all an attacker needs for entity
// expansion (a few hundred bytes that expand to gigabytes) or external entities. Requests that
// hold one are refused before any XML parser sees them.
#pragma once

#include <string_view>

namespace quvenor::server {

// Whether `xml` holds a markup declaration ("<!" other than a comment "<!--" or a CDATA section
// "<![CDATA["), or a NUL byte: a document in UTF-16, whose declarations this scan cannot see,
// holds NUL bytes, and no XML text in UTF-8 does.
bool holds_document_type(std::string_view xml);

}  // namespace quvenor::server
