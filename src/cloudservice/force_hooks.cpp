/*
 * Holds a table from request kind to forced status: add parses and checks a text before it touches
 * the table, and take looks a kind up and uses up one of its counted answers. The mutex covers the
 * table alone, not the parsing.
 */
#include "cloudservice/force_hooks.hpp"

#include <algorithm>
#include <charconv>

#include "core/errors.hpp"

namespace quvenor::cloudservice {

namespace {

// A whole decimal number made of the whole text, or none.
std::optional<long> whole_number(std::string_view text) {
    // The end pointer must reach the end of the text, so "12x" gives none, as do an empty text, a
    // number too large for long and one with a minus sign.
    long value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || text[0] == '-') return std::nullopt;
    return value;
}

}  // namespace

const std::vector<std::string>& request_kinds() {
    static const std::vector<std::string> kinds = {"passwd", "token_login", "email_login", "ping", "htmlreport",
                                                   "startrpc", "terminate", "wipe", "download", "crc32", "upload"};
    return kinds;
}

void ForceHooks::add(std::string_view spec) {
    const std::string text(spec);
    auto equals = spec.find('=');
    if (equals == std::string_view::npos) throw core::ValueError("'" + text + "' is not KIND=STATUS[xN]");
    std::string kind(spec.substr(0, equals));
    std::string_view rest = spec.substr(equals + 1);
    const auto& kinds = request_kinds();
    if (std::find(kinds.begin(), kinds.end(), kind) == kinds.end())
        throw core::ValueError("unknown request kind '" + kind + "' in '" + text + "'");
    Hook hook;
    auto times = rest.find('x');
    // "503x2" splits into "503" and "2". Without an 'x' the position is npos, and substr then
    // takes the whole rest as the status.
    auto status = whole_number(rest.substr(0, times));
    if (!status || *status < 100 || *status > 599)
        throw core::ValueError("the status in '" + text + "' is not a number from 100 to 599");
    hook.status = static_cast<int>(*status);
    if (times != std::string_view::npos) {
        hook.remaining = whole_number(rest.substr(times + 1));
        if (!hook.remaining || *hook.remaining < 1)
            throw core::ValueError("the count in '" + text + "' is not a number from 1 up");
    }
    std::lock_guard guard(mutex_);
    // emplace leaves an existing entry as it is, so the first hook of the kind stays in force when
    // the second is refused.
    if (!hooks_.emplace(kind, hook).second) throw core::ValueError("request kind '" + kind + "' forced twice");
}

std::optional<int> ForceHooks::take(std::string_view kind) {
    std::lock_guard guard(mutex_);
    auto found = hooks_.find(kind);
    if (found == hooks_.end()) return std::nullopt;
    Hook& hook = found->second;
    if (hook.remaining) {
        // A used-up hook stays in the table at 0: with x2 the count goes 2, 1, 0 and the third
        // request gets none.
        if (*hook.remaining == 0) return std::nullopt;
        --*hook.remaining;
    }
    return hook.status;
}

}  // namespace quvenor::cloudservice
