/*
 * Builds the comment lines that open a generated predictor and passes the system-meter text on to
 * the reporting code for its docstring. getHeader puts each command word through comment_safe, so
 * a line end inside an argument cannot break out of its "#" line. The elapsed and finishing times
 * both come from one clock reading, so they agree with each other.
 */
#include "frontend/header.hpp"

#include <chrono>
#include <cstdio>
#include <ctime>

#include "core/utf8.hpp"
#include "frontend/durations.hpp"
#include "reporting/predictor_context.hpp"
#include "runreport/messages.hpp"
#include "version_info/version_info.hpp"

namespace quvenor::frontend::header {

namespace {

// Testing byte by byte is sound because `valid` is UTF-8: the bytes of a multi-byte character are
// all 0x80 or above and never equal CR or LF.
void append_escaped_lines(std::string& out, std::string_view valid) {
    for (const char c : valid) {
        if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else out += c;
    }
}

// The C locale's month names, whatever the process's locale.
std::string finished_on(std::time_t now) {
    static const char* const MONTHS[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    std::snprintf(text, sizeof text, "%s-%02d-%04d %02d:%02d:%02d", MONTHS[local.tm_mon], local.tm_mday,
                  local.tm_year + 1900, local.tm_hour, local.tm_min, local.tm_sec);
    return text;
}

}  // namespace

std::string comment_safe(std::string_view word) {
    std::string out;
    while (!word.empty()) {
        // Each pass copies the valid run, writes one bad byte as four characters and resumes just
        // after it, so the bytes 61 ff 62 become a\xffb.
        const std::size_t bad = core::utf8::first_invalid(word);
        if (bad >= word.size()) {
            append_escaped_lines(out, word);
            break;
        }
        append_escaped_lines(out, word.substr(0, bad));
        char hex[5];
        // Without the cast, a bad byte would widen to a negative int where char is signed and
        // print as ffffffff, cut short by the five-byte buffer.
        std::snprintf(hex, sizeof hex, "\\x%02x", static_cast<unsigned char>(word[bad]));
        out += hex;
        word.remove_prefix(bad + 1);
    }
    return out;
}

std::string getHeader(double starttime, const std::vector<std::string>& sysargs) {
    const auto now = std::chrono::system_clock::now();
    const double elapsed = std::chrono::duration<double>(now.time_since_epoch()).count() - starttime;
    // The invocation: the command words joined by blanks, each made safe for a comment line.
    std::string invocation;
    for (std::size_t i = 0; i < sysargs.size(); ++i) invocation += (i ? " " : "") + comment_safe(sysargs[i]);
    const std::string text = "# Output of Quvenor " + version::get_version() + ".\n# Invocation: " + invocation +
                             "\n# Total compiler execution time: " + durations::secondsToStr(elapsed) +
                             ". Finished on: " + finished_on(std::chrono::system_clock::to_time_t(now)) + ".";
    runreport::report(text, -1);
    return text;
}

std::string systemMeter(const std::string& systemmeter) { return reporting::docstring_block(systemmeter); }

}  // namespace quvenor::frontend::header
