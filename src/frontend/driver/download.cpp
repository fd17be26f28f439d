/*
 * Turns a web address into a local file in two requests: a HEAD that settles the name, then a GET
 * that fills the file. Both start from the same request settings and accept only a status from 200
 * to 299. The scheme is checked before a request is sent, and failures leave as exceptions, so a
 * normal return means a usable name or a committed file.
 */
#include "frontend/driver/download.hpp"

#include <optional>
#include <string_view>

#include "cloud/http.hpp"
#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/utf8.hpp"
#include "frontend/driver/reply_file_name.hpp"

namespace quvenor::frontend::driver {
namespace {

constexpr int MAX_REDIRECTS = 10;

// Only text is folded, and only its ASCII letters, so prefix must be given in lower case.
bool starts_with_nocase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i]) return false;
    }
    return true;
}

bool is_web_address(std::string_view url) { return starts_with_nocase(url, "http://") || starts_with_nocase(url, "https://"); }

bool is_success(long status) { return status >= 200 && status < 300; }

cloud::http::Request request(const std::string& method, const std::string& url) {
    cloud::http::Request req;
    req.method = method;
    req.url = url;
    req.max_redirects = MAX_REDIRECTS;
    return req;
}

bool has_control_character(std::string_view name) {
    for (std::size_t pos = 0; pos < name.size();) {
        // decode moves pos past the character. Testing code points instead of bytes keeps a letter
        // such as U+00C0, stored as C3 80, from being taken for a control character because of its
        // 0x80 byte.
        const char32_t c = core::utf8::decode(name, pos);
        if (c < 0x20 || (c >= 0x7f && c < 0xa0)) return true;
    }
    return false;
}

}  // namespace

bool is_address(std::string_view word) { return word.find("://") != std::string_view::npos; }

std::string download_name(const std::string& url) {
    const std::string unopened = "URL cannot be opened: " + url;
    if (!is_web_address(url)) throw core::OSError(unopened);
    std::optional<std::string> declared;
    try {
        const cloud::http::Response reply = cloud::http::perform(request("HEAD", url));
        if (!is_success(reply.status)) throw core::OSError(unopened);
        declared = declared_file_name(reply.headers);
    } catch (const std::exception&) {
        throw core::OSError(unopened);
    }
    // The name the reply declares, else the address's last part; only a plain file name is taken.
    const std::string name = core::files::basename(declared ? *declared : url.substr(url.rfind('/') + 1));
    if (!core::files::is_base_name(name) || has_control_character(name)) {
        throw core::OSError("URL gives no usable file name: " + url);
    }
    return name;
}

void download(const std::string& url, const std::string& fname) {
    if (!is_web_address(url)) throw core::OSError("URL cannot be opened: " + url);
    core::files::AtomicWriter target(fname);
    cloud::http::Request req = request("GET", url);
    // The sink takes the body before the status is checked below, so an error reply's body may
    // land in target too; only the commit after that check lets the bytes replace fname.
    req.body_sink = [&target](std::string_view bytes) { target.write(bytes); };
    const cloud::http::Response reply = cloud::http::perform(req);
    if (!is_success(reply.status)) {
        throw core::OSError("HTTP Error " + std::to_string(reply.status) + ": " + reply.reason);
    }
    target.commit();
}

}  // namespace quvenor::frontend::driver
