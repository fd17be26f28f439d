/*
 * Turns the text of a request head into its method, target and headers, and builds the full text
 * of a refusal. parse_head collects the headers first, then finds the body's length through the
 * same case-blind lookup that callers use. Nothing is kept between calls.
 */
#include "net/head_check.hpp"

#include "net/header_text.hpp"

namespace quvenor::net {

namespace {

const char* reason(int status) {
    switch (status) {
        case 400: return "Bad Request";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 411: return "Length Required";
        case 413: return "Payload Too Large";
        case 500: return "Internal Server Error";
        case 503: return "Service Unavailable";
        case 529: return "Site is overloaded";
        default: return "Refused";
    }
}

}  // namespace

std::string RequestHead::header(std::string_view name) const {
    for (const auto& [field, value] : headers) {
        if (same_name(field, name)) return value;
    }
    return "";
}

RequestHead parse_head(std::string_view head) {
    RequestHead parsed;
    std::size_t eol = head.find("\r\n");
    const std::string_view request_line = head.substr(0, eol);
    const std::size_t first = request_line.find(' ');
    const std::size_t last = request_line.rfind(' ');
    // With fewer than two spaces both stay empty. In "POST /a HTTP/1.1" the spaces are at 4 and 7,
    // so the target is the 2 characters from 5.
    if (first != std::string_view::npos && last > first) {
        parsed.method = request_line.substr(0, first);
        parsed.target = request_line.substr(first + 1, last - first - 1);
    }
    for (std::size_t at = eol == std::string_view::npos ? head.size() : eol + 2; at < head.size();) {
        eol = head.find("\r\n", at);
        // A last line without CRLF still counts; `at` then passes the end and the loop stops.
        if (eol == std::string_view::npos) eol = head.size();
        const std::string_view line = head.substr(at, eol - at);
        at = eol + 2;
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        parsed.headers.emplace_back(line.substr(0, colon), trimmed(line.substr(colon + 1)));
    }
    const std::string length = parsed.header("Content-Length");
    // An absent or empty length leaves 0; stoull throws on text that does not start as a number,
    // hence the need for checked framing.
    if (!length.empty()) parsed.content_length = std::stoull(length);
    return parsed;
}

// `content_type` goes in unescaped, so it must hold no line break.
std::string refusal_reply(int status, const std::string& content_type, const std::string& body) {
    return "HTTP/1.1 " + std::to_string(status) + " " + reason(status) + "\r\nContent-Type: " + content_type +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

}  // namespace quvenor::net
