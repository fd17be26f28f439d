// The usage headers, piece by piece and whole, with a fixed clock, home folder and run report.
#include "cloud/usage_headers.hpp"

#include <gtest/gtest.h>

#include <ctime>

#include "cloud/tovrel.hpp"
#include "cloud/tovrel_fixture.hpp"
#include "core/pytext.hpp"
#include "runreport/session.hpp"
#include "support/python_oracle.hpp"
#include "version_info/version_info.hpp"

namespace quvenor::cloud {
namespace {

using testing::ScopedEnv;
using testing::TovrelTest;

// Pins the local time zone for the tests below, whose expected timestamps are literal local times.
// In the POSIX TZ form the offset counts westward, so IST-5:30 means 5 hours 30 minutes ahead of
// UTC.
class TovrelUsage : public TovrelTest {
protected:
    // A zone of half hours east of UTC, named without the zone database.
    ScopedEnv zone_{"TZ", "IST-5:30"};
    // Members are initialised before the constructor body runs, so TZ already holds the new value
    // when tzset() makes the C library read it again.
    TovrelUsage() { ::tzset(); }
};

// The four times cover the forms of isoformat(): six digits of fraction, no fraction at all for a
// whole second, leading zeros kept for one microsecond, and half a second after the epoch. Both
// sides end each time with a newline, so one Python run checks them all.
TEST_F(TovrelUsage, TimestampIsPythonsLocalIsoformatWithADash) {
    const std::string expected = quvenor::testing::python(
        "import datetime\n"
        "for t in (1614871567.123456, 1614871567, 1614871567.000001, 0.5):\n"
        "    print(datetime.datetime.fromtimestamp(t).isoformat().replace('T', '-'))\n");
    const std::string ours = timestamp(std::chrono::system_clock::time_point(testing::kFixedTime)) + "\n" +
                             timestamp(std::chrono::system_clock::time_point(std::chrono::seconds(1614871567))) + "\n" +
                             timestamp(std::chrono::system_clock::time_point(std::chrono::microseconds(1614871567000001))) + "\n" +
                             timestamp(std::chrono::system_clock::time_point(std::chrono::milliseconds(500))) + "\n";
    EXPECT_EQ(ours, expected);
    // A literal check beside Python's: 1614871567 is 15:26:07 UTC on 2021-03-04, and 5:30 later
    // gives 20:56:07.
    EXPECT_EQ(timestamp(std::chrono::system_clock::time_point(std::chrono::seconds(1614871567))), "2021-03-04-20:56:07");
}

TEST_F(TovrelUsage, UserHashHashesTheHomeFoldersStem) {
    // Paths at the edges of the stem rule: a leading dot belongs to the stem, a trailing slash is
    // ignored, a.b.c loses its last suffix alone and gives a.b, and both the root and the empty
    // path have an empty stem, which is still hashed.
    const std::vector<std::string> homes = {"/home/ada", "/Users/ada.king", "/home/.ada", "/", "/home/ada.",
                                            "/home/ada/", "/srv/a.b.c", "", "/home/Zoë"};
    std::string script = "import hashlib, pathlib\n";
    std::string ours;
    for (const auto& home : homes) {
        // The path goes into the script as a Python literal, so quoting and the non-ASCII name
        // cannot change what Python hashes. The expected value is the first 10 hex digits of the
        // MD5.
        script += "print(hashlib.md5(pathlib.PurePosixPath(" + core::py::repr_str(home) +
                  ").stem.encode()).hexdigest()[:10])\n";
        ours += user_hash(home) + "\n";
    }
    EXPECT_EQ(ours, quvenor::testing::python(script));
    EXPECT_EQ(user_hash("/home/ada"), "8c8d357b5e");
    // These bytes are not UTF-8, so there is no text to hash: the result is the name of the error
    // in place of a digest, and a warning is logged.
    EXPECT_EQ(user_hash("/home/\xff\xfe"), "UnicodeError");
    EXPECT_TRUE(logged("ostrelle.cloudconnect WARNING UnicodeError hashing \xff\xfe")) << records;
    EXPECT_EQ(user_hash(std::nullopt), "unknown");
    EXPECT_TRUE(logged("ostrelle.cloudconnect DEBUG __get_user_hash() -> unknown"));
}

TEST_F(TovrelUsage, ActivityComesFromTheFirstMatchingRule) {
    struct Case {
        std::vector<std::string> words;
        std::optional<std::string> activity;
    };
    // The order of the rules decides, not the order of the words: RF before NN still gives
    // build_NN, and -cleanonly before -measureonly gives measure. NN counts as a model here with
    // -f, not as a mere -target value. Commands match in all lower or all upper case, so Login
    // falls through to build_RF, while -f with the unlisted XGB gives no activity.
    const std::vector<Case> cases = {
        {{"train.csv", "-target", "T"}, "build_RF"},
        {{"train.csv", "-target", "NN"}, "build_RF"},
        {{"-f", "XGB"}, std::nullopt},
        {{"-f", "NN"}, "build_NN"},
        {{"DT", "-forcemodel"}, "build_DT"},
        {{"-f", "RF", "NN"}, "build_NN"},
        {{"-f", "RF"}, "build_RF"},
        {{"login", "-measureonly"}, "login"},
        {{"Login"}, "build_RF"},
        {{"LOGIN"}, "login"},
        {{"LOGOUT", "CHPASSWD"}, "logout"},
        {{"chpasswd", "WIPE"}, "chpasswd"},
        {{"-f", "wipe"}, "wipe"},
        {{"-cleanonly", "-measureonly"}, "measure"},
        {{"-f", "-cleanonly"}, "clean"},
    };
    for (const auto& c : cases) {
        core::Value words = core::Value::list();
        for (const auto& w : c.words) words.append(w);
        EXPECT_EQ(activity(words), c.activity) << core::py::repr(words);
    }
}

TEST_F(TovrelUsage, HeadersComeInOrderWithSeedsMergedAndEmptiesDropped) {
    const auto now = std::chrono::system_clock::time_point(testing::kFixedTime);
    const std::string version = version::get_version();
    using H = http::Headers;

    // Before the data meter has run: no size headers.
    runreport::command({"train.csv", "-target", "T"});
    // With empty credentials Token and Userid are left out, while Error-Count stays, because the
    // text 0 is not empty.
    EXPECT_EQ(usage_headers({}, "/home/ada", now, {}),
              (H{{"User-Hash", "8c8d357b5e"}, {"Loggedin", "NO"}, {"Zmk-Distro", "---"}, {"Zmk-Version", version},
                 {"Timestamp", "2021-03-04-20:56:07.123456"}, {"Command", "build_RF"}, {"Error-Count", "0"}}));
    EXPECT_TRUE(logged("ostrelle.cloudconnect DEBUG session datameter not found."));

    // The meter is given without classes and file size, to show what stands in for them below: 0
    // and None.
    runreport::session("datameter", core::Value::dict({{"instances", 150}, {"attributes", 4}}));
    runreport::get_session()["errors"] = 2;
    // A seed under an existing name replaces the value in its place, as Loggedin does; a new name
    // such as activity goes to the end. Emptiness is judged after the merge, so the empty Command
    // removes build_RF, and the number 0 is dropped too.
    const core::Dict seeds{{"activity", "token_login"}, {"Command", ""}, {"Loggedin", "SEED"}, {"zero", 0}};
    EXPECT_EQ(usage_headers({"tok", "u7", true}, "/Users/ada.king", now, seeds),
              (H{{"Token", "tok"}, {"User-Hash", "8c8d357b5e"}, {"Userid", "u7"}, {"Loggedin", "SEED"},
                 {"Zmk-Distro", "---"}, {"Zmk-Version", version}, {"Timestamp", "2021-03-04-20:56:07.123456"},
                 {"Error-Count", "2"}, {"instances", "150"}, {"attributes", "4"}, {"classes", "0"},
                 {"file-size-MB", "None"}, {"activity", "token_login"}}));
    EXPECT_TRUE(logged("ostrelle.cloudconnect DEBUG session datameter "
                       "{\"instances\": \"150\", \"attributes\": \"4\", \"classes\": \"0\", \"file-size-MB\": \"None\"}"));

    // The file size comes from a session entry of its own, not from datameter, and its text is
    // passed on with the trailing zero.
    runreport::session("filesize_in_mb", "0.0040");
    EXPECT_EQ(csv_specs(),
              (core::Dict{{"instances", "150"}, {"attributes", "4"}, {"classes", "0"}, {"file-size-MB", "0.0040"}}));
}

TEST_F(TovrelUsage, AutologinTupleSplitsZmkloginAtRunsOfSpaces) {
    Settings s = settings();
    s.demo_user = "demo@quvenor.invalid";
    s.demo_user_md5 = "29fb374045d391f24f7d1443ac9e4191";
    Tovrel client("cloud.example", 8080, s);
    EXPECT_EQ(client.calculate_autologin_tuple(),
              (std::vector<std::string>{"demo@quvenor.invalid", "29fb374045d391f24f7d1443ac9e4191", "cloud.example"}));

    // Only spaces separate: a run of them counts once, a tab stays inside its piece, and spaces at
    // either end yield empty pieces, so the third value gives five pieces.
    const std::vector<std::string> values = {"a@b.c 0123 host", "a@b.c   0123  host", " a b c ", "a\tb c", "one"};
    std::string script = "import re\n";
    std::string ours;
    for (const auto& value : values) {
        // The client was built before this variable was set, so the override has to be read at
        // each call. The scope ends with each round, before the next value is set.
        ScopedEnv override_value("ZMKLOGIN", value);
        script += "print(re.split(' +', " + core::py::repr_str(value) + "))\n";
        core::Value pieces = core::Value::list();
        for (const auto& piece : client.calculate_autologin_tuple()) pieces.append(piece);
        ours += core::py::repr(pieces) + "\n";
    }
    EXPECT_EQ(ours, quvenor::testing::python(script));
    EXPECT_TRUE(logged("ostrelle.cloudconnect DEBUG using login override ZMKLOGIN="));
    // An empty ZMKLOGIN counts as no override, so the last piece is the client's own server again.
    ScopedEnv empty("ZMKLOGIN", "");
    EXPECT_EQ(client.calculate_autologin_tuple().back(), "cloud.example");
}

}  // namespace
}  // namespace quvenor::cloud
