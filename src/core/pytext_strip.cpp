#include "core/pytext.hpp"
#include "core/utf8.hpp"

namespace quvenor::core::py {
namespace {

// Byte offset just past the leading white space.
std::size_t space_prefix(std::string_view s) {
    std::size_t pos = 0;
    while (pos < s.size()) {
        std::size_t next = pos;
        if (!is_space(utf8::decode(s, next))) break;
        pos = next;
    }
    return pos;
}

// Byte offset where the trailing white space starts.
std::size_t space_suffix(std::string_view s) {
    std::size_t end = 0;
    for (std::size_t pos = 0; pos < s.size();) {
        if (!is_space(utf8::decode(s, pos))) end = pos;
    }
    return end;
}

}  // namespace

std::string strip(std::string_view s) {
    std::size_t first = space_prefix(s);
    s.remove_prefix(first);
    return std::string(s.substr(0, space_suffix(s)));
}

std::string rstrip(std::string_view s) { return std::string(s.substr(0, space_suffix(s))); }

std::string lstrip(std::string_view s) { return std::string(s.substr(space_prefix(s))); }

}  // namespace quvenor::core::py
