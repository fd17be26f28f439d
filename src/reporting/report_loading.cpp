// Saved run reports and predictor validation outputs read back for the report generator.
#include <cstdio>
#include <exception>
#include <iterator>
#include <sstream>

#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "core/utf8.hpp"
#include "reporting/reporting.hpp"
#include "reporting/setup.hpp"

namespace quvenor::reporting {

namespace {

// Python's complaint about the first byte that is not UTF-8.
[[noreturn]] void undecodable(std::string_view text, std::size_t at) {
    // Read as unsigned because plain char may be signed, and 0xFF would then compare as -1 in the
    // range tests below.
    const auto byte = static_cast<unsigned char>(text[at]);
    const char* reason = "invalid continuation byte";
    // 0x80 to 0xBF can only continue a sequence, 0xC0 and 0xC1 could only begin overlong forms,
    // and lead bytes above 0xF4 would pass U+10FFFF.
    if (byte < 0xC2 || byte > 0xF4) {
        reason = "invalid start byte";
    } else {
        // The lead byte gives the length wanted, 3 for 0xE2. If the text ends after E2 82, `have`
        // stops at 2 on the end of the text, so the data was cut short; in E2 82 41 it also stops
        // at 2, but a byte follows, so the first reason stands.
        const std::size_t need = byte < 0xE0 ? 2 : byte < 0xF0 ? 3 : 4;
        std::size_t have = 1;
        while (at + have < text.size() && have < need && (static_cast<unsigned char>(text[at + have]) & 0xC0) == 0x80)
            ++have;
        if (at + have == text.size()) reason = "unexpected end of data";
    }
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%02x", byte);
    throw core::UnicodeDecodeError(std::string("'utf-8' codec can't decode byte ") + hex + " in position " +
                                   std::to_string(at) + ": " + reason);
}

std::string read_all(std::istream& in) {
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

std::pair<std::string, core::Value> Reporting::load_data(const std::optional<std::string>& source, std::istream& in,
                                                        std::string* failure) {
    const auto failed = [failure](const std::exception& cause) -> std::pair<std::string, core::Value> {
        if (failure != nullptr) *failure = cause.what();
        return {"error", core::Value()};
    };
    std::string text;
    try {
        // The whole text of the file named, else of standard input; no such file is an error.
        text = source ? core::files::read_file(*source) : read_all(in);
    } catch (const core::FileNotFoundError& missing) {
        logger().log(core::log::WARNING, std::string("handled load data file error ") + missing.what(), missing);
        return failed(missing);
    }
    // One JSON text in UTF-8; malformed JSON is an error, other failures reach the caller.
    if (const std::size_t bad = core::utf8::first_invalid(text); bad != std::string::npos) undecodable(text, bad);
    core::Value document;
    // Only the parse is guarded, so the UnicodeDecodeError thrown above leaves load_data() instead
    // of becoming an "error" pair.
    try {
        document = core::json::parse(text);
    } catch (const core::ValueError& malformed) {
        logger().log(core::log::ERROR, "handled parsing json data error", malformed);
        return failed(malformed);
    }
    return determine_data_source(document);
}

// The tests run in order and the first match wins: a document with both a truthy session and a
// truthy instance_count is "tovrel". A key whose value is not truthy counts as absent, so an
// instance_count of 0 alone gives "unknown" with the document unchanged.
std::pair<std::string, core::Value> Reporting::determine_data_source(const core::Value& data) {
    std::pair<std::string, core::Value> result{"unknown", data};
    if (data.is_none()) {
        result.first = "error";
    } else if (!data.is_dict()) {
        throw core::AttributeError(std::string("'") + data.type_name() + "' object has no attribute 'get'");
    } else if (data.get("session").truthy()) {
        result.first = "tovrel";
    } else if (data.get("instance_count").truthy()) {
        // Wrapped to the nesting of a run report: {"instance_count": 5} becomes {"session":
        // {"system_meter": {"instance_count": 5}}}.
        result = {"predictor", core::Value::dict({{"session", core::Value::dict({{"system_meter", data}})}})};
    }
    logger().info("data loaded - " + result.first);
    return result;
}

}  // namespace quvenor::reporting
