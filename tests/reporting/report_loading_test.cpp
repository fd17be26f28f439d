// Saved run reports read back and classified, from files and from a stream.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>

#include "core/json.hpp"
#include "reporting/reporting.hpp"
#include "support/temp_dir.hpp"
#include "log_capture.hpp"
#include "outcome.hpp"

namespace quvenor::reporting {
namespace {

using testing::LogCapture;
using testing::outcome;

// "kind document", or the failure; the log lines follow, each cut after its first line.
std::string loaded(const std::optional<std::string>& source, const std::string& input = "") {
    // Starts capturing before the load runs, so whatever the load logs ends up in the result even
    // when the load throws.
    LogCapture log;
    std::istringstream in(input);
    std::string got = outcome([&] {
        auto [kind, doc] = Reporting::load_data(source, in);
        return kind + " " + core::json::dumps(doc);
    });
    // A record can run over several lines, as a parse failure with its details may; only lines
    // that begin with one of the three prefixes are kept, so details and debug lines never reach
    // the expected strings.
    std::istringstream lines(log.take());
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("INFO:", 0) == 0 || line.rfind("ERROR:", 0) == 0 || line.rfind("WARNING:", 0) == 0)
            got += " | " + line;
    return got;
}

// A session with entries decides first, so {"session": {"a": 1}, "instance_count": 5} is tovrel.
// Without one, a nonzero instance_count makes a predictor, and 150 comes back nested under
// session.system_meter; 0 counts as absent and gives unknown. A literal null parses and is logged
// as loaded, while empty or broken text is a handled error. Lists, strings and bad UTF-8 throw
// before any "data loaded" line.
TEST(ReportingLoad, StreamDocumentsAreClassified) {
    const std::pair<const char*, const char*> cases[] = {
        {R"({"session": {"warnings": 0, "x": NaN, "y": -Infinity}, "command": []})",
         R"(tovrel {"session": {"warnings": 0, "x": NaN, "y": -Infinity}, "command": []} | INFO:data loaded - tovrel)"},
        {"{}", "unknown {} | INFO:data loaded - unknown"},
        {R"({"session": {}})", R"(unknown {"session": {}} | INFO:data loaded - unknown)"},
        {R"({"session": {"a": 1}, "instance_count": 5})",
         R"(tovrel {"session": {"a": 1}, "instance_count": 5} | INFO:data loaded - tovrel)"},
        {R"({"instance_count": 0})", R"(unknown {"instance_count": 0} | INFO:data loaded - unknown)"},
        {R"({"instance_count": 150})",
         R"(predictor {"session": {"system_meter": {"instance_count": 150}}} | INFO:data loaded - predictor)"},
        {"null", "error null | INFO:data loaded - error"},
        {"", "error null | ERROR:handled parsing json data error"},
        {"{bad", "error null | ERROR:handled parsing json data error"},
        {"[1]", "!AttributeError: 'list' object has no attribute 'get'"},
        {"\"text\"", "!AttributeError: 'str' object has no attribute 'get'"},
        {"{\"a\": \"\xff\"}", "!UnicodeDecodeError: 'utf-8' codec can't decode byte 0xff in position 7: invalid start byte"},
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(loaded(std::nullopt, input), expected) << input;
}

TEST(ReportingLoad, FilesThatAreMissingAreHandledOthersFail) {
    quvenor::testing::TempDir dir;
    const std::string report = dir.write("r.json", R"({"session": {"notes": 0}})");
    EXPECT_EQ(loaded(report), R"(tovrel {"session": {"notes": 0}} | INFO:data loaded - tovrel)");
    const std::string missing = dir.file("missing.json");
    EXPECT_EQ(loaded(missing), "error null | WARNING:handled load data file error [Errno 2] No such file or directory: '" +
                                   missing + "'");
    // An empty string is still a given source: it is opened as a path and fails, where
    // std::nullopt would have read the stream.
    EXPECT_EQ(loaded(std::string()),
              "error null | WARNING:handled load data file error [Errno 2] No such file or directory: ''");
    EXPECT_EQ(loaded(dir.path().string()), "!IsADirectoryError: [Errno 21] Is a directory: '" + dir.path().string() + "'");
    // Root can open a file whatever its mode bits say, so the denied case can only be checked as
    // another user.
    if (::geteuid() != 0) {
        const std::string locked = dir.write("locked.json", "{}");
        ::chmod(locked.c_str(), 0);
        EXPECT_EQ(loaded(locked), "!PermissionError: [Errno 13] Permission denied: '" + locked + "'");
    }
}

// Null is the one value without keys that is accepted; the integer 3 fails at the first key
// lookup.
TEST(ReportingLoad, DetermineDataSourceWantsAMappingOrNothing) {
    EXPECT_EQ(Reporting::determine_data_source(core::Value()).first, "error");
    EXPECT_EQ(outcome([] { return Reporting::determine_data_source(core::Value(3)).first; }),
              "!AttributeError: 'int' object has no attribute 'get'");
}

}  // namespace
}  // namespace quvenor::reporting
