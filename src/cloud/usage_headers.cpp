/*
 * Builds the headers that describe a run to the service. usage_headers() gathers the client's
 * fields, a hash of the home folder's name, the time, the command's activity and the table's sizes
 * into one ordered list, lets the caller's seeds override it, and drops empty values at the very
 * end. Command, error count and table sizes come from the run report's session, so they reflect
 * its state at the moment of the call.
 */
#include "cloud/usage_headers.hpp"

#include <algorithm>
#include <ctime>
#include <string_view>
#include <utility>
#include <vector>

#include "cloud/cloudconnect.hpp"
#include "core/digest.hpp"
#include "core/errors.hpp"
#include "core/json.hpp"
#include "core/pytext.hpp"
#include "core/utf8.hpp"
#include "reporting/model_kinds.hpp"
#include "runreport/session.hpp"
#include "version_info/version_info.hpp"

namespace quvenor::cloud {

using detail::logger;

namespace {

// The last component of a path as pathlib names it ("" for "/"), without "." components.
std::string last_name(const std::string& path) {
    std::string name;
    std::size_t start = 0;
    // The loop also runs with start at the path's end, where it meets an empty part and stops.
    // Empty parts and "." never replace the name, so "/home/ann/" and "/home/ann/." both give
    // "ann".
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        std::string part = path.substr(start, end - start);
        if (!part.empty() && part != ".") name = part;
        start = end + 1;
    }
    return name;
}

// pathlib's stem: the name without the text from its last "." when that dot is neither first nor last.
std::string stem(const std::string& name) {
    std::size_t dot = name.rfind('.');
    // "ann.smith" becomes "ann" and "a.b.c" becomes "a.b", while ".ann" and "ann." stay whole.
    if (dot != std::string::npos && dot > 0 && dot + 1 < name.size()) return name.substr(0, dot);
    return name;
}

// The kinds in the order in which a run's words are searched for their names.
std::vector<const reporting::ModelKind*> usage_order() {
    // Sorts a copy of the pointers, so MODEL_KINDS keeps its own order. When a command names
    // several kinds, the one with the lowest usage_place is reported.
    std::vector<const reporting::ModelKind*> kinds(reporting::MODEL_KINDS.begin(), reporting::MODEL_KINDS.end());
    std::ranges::sort(kinds, {}, &reporting::ModelKind::usage_place);
    return kinds;
}

// Compares whole words, case included: "login" and "LOGIN" match where both are listed, "Login"
// does not. Entries that are not texts are passed over.
bool has_word(const core::Value& words, std::initializer_list<std::string_view> wanted) {
    for (const core::Value& word : words.as_list()) {
        if (!word.is_str()) continue;
        for (std::string_view w : wanted) {
            if (word.as_str() == w) return true;
        }
    }
    return false;
}

}  // namespace

// Yields ten hex digits, or the words "unknown" without a home folder and "UnicodeError" for a
// name that is not valid UTF-8. A bad name is logged and does not stop the report.
std::string user_hash(const std::optional<std::string>& home) {
    std::string result;
    if (!home) {
        result = "unknown";
    } else {
        // The home folder's last name without its suffix; its digest's first 10 hex digits.
        const std::string name = stem(last_name(*home));
        if (std::size_t bad = core::utf8::first_invalid(name); bad != std::string::npos) {
            logger().log(core::log::WARNING, "UnicodeError hashing " + name,
                         core::UnicodeDecodeError("'utf-8' codec can't decode byte at position " +
                                                  std::to_string(bad) + ": invalid UTF-8"));
            result = "UnicodeError";
        } else {
            result = core::digest::md5_hex(name).substr(0, 10);
        }
    }
    logger().debug("__get_user_hash() -> " + result);
    return result;
}

// The tests run in order and the first hit wins, so words with both "login" and "wipe" give
// "login". The service commands and the two -only options therefore go before any model kind.
std::optional<std::string> activity(const core::Value& words) {
    if (has_word(words, {"login", "LOGIN"})) return "login";
    if (has_word(words, {"logout", "LOGOUT"})) return "logout";
    if (has_word(words, {"chpasswd", "CHPASSWD"})) return "chpasswd";
    if (has_word(words, {"wipe", "WIPE"})) return "wipe";
    if (has_word(words, {"-measureonly"})) return "measure";
    if (has_word(words, {"-cleanonly"})) return "clean";
    // Without -f or -forcemodel the default kind is reported, even if another kind's name is among
    // the words.
    if (!has_word(words, {"-f", "-forcemodel"})) return reporting::DEFAULT_MODEL_KIND->usage_label();
    // The first kind named anywhere among the words, in the order of the usage labels.
    for (const reporting::ModelKind* kind : usage_order()) {
        if (has_word(words, {kind->name})) return kind->usage_label();
    }
    // A model was forced but no known kind is named; usage_headers() then leaves the Command entry
    // out.
    return std::nullopt;
}

// Writes local time, with six digits of microseconds when they are not zero: 1500000 microseconds
// after the epoch end in ".500000", 2000000 have no fraction.
std::string timestamp(std::chrono::system_clock::time_point t) {
    using namespace std::chrono;
    const auto us_since_epoch = duration_cast<microseconds>(t.time_since_epoch()).count();
    std::int64_t seconds = us_since_epoch / 1000000;
    std::int64_t micros = us_since_epoch % 1000000;
    // Division truncates towards zero, so a time before the epoch leaves a negative remainder. For
    // -1 microsecond, 0 seconds and -1 become -1 second and 999999 microseconds.
    if (micros < 0) {
        micros += 1000000;
        --seconds;
    }
    const std::time_t whole = static_cast<std::time_t>(seconds);
    std::tm local{};
    ::localtime_r(&whole, &local);
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d-%02d:%02d:%02d", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    std::string out = text;
    if (micros != 0) {
        std::snprintf(text, sizeof text, ".%06lld", static_cast<long long>(micros));
        out += text;
    }
    return out;
}

core::Dict csv_specs() {
    const core::Value datameter = runreport::get_session_value("datameter");
    // Without table data the result is empty, so the file size is left out along with the counts.
    if (!datameter.truthy()) {
        logger().debug("session datameter not found.");
        return {};
    }
    core::Dict specs;
    for (const char* name : {"instances", "attributes", "classes"}) {
        // A count missing from the table data is sent as 0, turned into text like the others.
        specs.set(name, core::py::str(datameter.as_dict().find(name) ? datameter.as_dict().at(name) : core::Value(0)));
    }
    specs.set("file-size-MB", core::py::str(runreport::get_session_value("filesize_in_mb")));
    logger().debug("session datameter " + core::json::dumps(core::Value(specs)));
    return specs;
}

http::Headers usage_headers(const UsageFields& fields, const std::optional<std::string>& home,
                            std::chrono::system_clock::time_point now, const core::Dict& seeds) {
    // The entries from Token to Error-Count, in their order.
    std::vector<std::pair<std::string, core::Value>> entries;
    entries.emplace_back("Token", fields.token);
    entries.emplace_back("User-Hash", user_hash(home));
    entries.emplace_back("Userid", fields.userid);
    entries.emplace_back("Loggedin", fields.loggedin ? "YES" : "NO");
    entries.emplace_back("Zmk-Distro", "---");
    entries.emplace_back("Zmk-Version", version::get_version());
    entries.emplace_back("Timestamp", timestamp(now));
    const std::optional<std::string> command = activity(runreport::get_command());
    entries.emplace_back("Command", command ? core::Value(*command) : core::Value());
    // The count is turned into text before it is stored, so the check for empty values at the end
    // sees a text and not the number 0.
    entries.emplace_back("Error-Count", core::py::str(runreport::get_session().get("errors", 0)));
    // The table's size entries, then the seeds: a new name goes last, a known one keeps its place.
    auto merge = [&entries](const std::string& name, const core::Value& value) {
        for (auto& entry : entries) {
            if (entry.first == name) {
                entry.second = value;
                return;
            }
        }
        entries.emplace_back(name, value);
    };
    // Seeds come after the size entries and so win over them and over the fixed entries. A seed
    // named "Token" changes the value but stays in first place. Seed names go through str()
    // because a Dict key need not be a text.
    for (const auto& [name, value] : csv_specs()) merge(name.as_str(), value);
    for (const auto& [name, value] : seeds) merge(core::py::str(name), value);

    // Entries whose value is empty are left out.
    http::Headers headers;
    for (const auto& [name, value] : entries) {
        // The check comes after merging, so a seed with an empty value removes the entry it
        // overrides. Before a login, an empty token or user id likewise sends no header.
        if (value.truthy()) headers.emplace_back(name, value.is_str() ? value.as_str() : core::py::str(value));
    }
    return headers;
}

}  // namespace quvenor::cloud
