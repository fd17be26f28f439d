// The <double> values of an XML-RPC request, read as Python's float() reads their text.
//
// The XML-RPC library reads a plain decimal <double> digit by digit and so misses by an ulp or
// more (0.95 arrives as 0.9500000000000001), and it refuses subnormal values such as 5e-324.
// Texts in any other form it hands to strtod. So before the library reads a request, the text of
// every <double> element that float() accepts is replaced by the exact binary form of float()'s
// value ("0x1e666666666666p-53", with no radix character for a locale to change); strtod reads
// that back bit for bit. Texts that float() refuses stay for the library to refuse.
#pragma once

#include <string>
#include <string_view>

namespace quvenor::server {

// `call_xml` with the text of each <double> element rewritten as above. Comments, CDATA sections
// and processing instructions are passed over; a document type declaration leaves the whole
// request unchanged, for the reader to judge; so does anything that is not well-formed.
std::string exact_doubles(std::string_view call_xml);

}  // namespace quvenor::server
