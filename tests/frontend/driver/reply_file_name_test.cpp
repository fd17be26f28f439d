// The file name a reply declares, against Python's own reading of the same header bytes
// (http.client's header parser and email.message's get_filename).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json.hpp"
#include "frontend/driver/reply_file_name.hpp"
#include "support/python_oracle.hpp"

namespace quvenor::frontend::driver {
namespace {

// Writes each byte as two hex digits, the high half first, so that the byte 0xe9 becomes "e9".
// Headers with bytes that are not valid UTF-8 can then travel inside JSON text, and the script
// gets the same bytes back with bytes.fromhex.
std::string hex(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    // The unsigned type matters: as a negative char, 0xe9 would shift to a negative index into
    // digits.
    for (unsigned char c : bytes) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

// Each case: the reply's header lines, "Name: value", as raw bytes.
const std::vector<std::vector<std::string>> CASES = {
    {"Content-Disposition: attachment; filename=\"../x.csv\""},
    {"Content-Disposition: attachment; filename=plain.csv"},
    {"Content-Disposition: attachment; filename=\"a;b.csv\"; size=3"},
    {"Content-Disposition: attachment; filename=\"say \\\"hi\\\".csv\""},
    {"Content-Disposition: attachment; filename=\"back\\\\slash.csv\""},
    {"Content-Disposition: attachment; filename=  \"  spaced.csv  \"  "},
    {"Content-Disposition: attachment; FILENAME=\"upper.csv\""},
    {"content-disposition: attachment; filename=lower-header.csv"},
    {"Content-Disposition: filename=first-part.csv"},
    {"Content-Disposition: attachment; filename=\"\""},
    {"Content-Disposition: attachment; filename=\"caf\xe9.csv\""},
    {"Content-Disposition: attachment; filename*=UTF-8''na%C3%AFve%20file.csv"},
    {"Content-Disposition: attachment; filename*=utf8'en'%E2%82%AC.csv"},
    {"Content-Disposition: attachment; filename*=iso-8859-1'fr'caf%E9.csv"},
    {"Content-Disposition: attachment; filename*=US-ASCII''caf%E9.csv"},
    {"Content-Disposition: attachment; filename*=UTF-8''bad%FF%C3.csv%E2%82"},
    {"Content-Disposition: attachment; filename*=''no-charset.csv"},
    {"Content-Disposition: attachment; filename*=x-unknown''abc%41.csv"},
    {"Content-Disposition: attachment; filename*=no-ticks%41.csv"},
    {"Content-Disposition: attachment; filename*1=\"two.csv\"; filename*0=\"part-\""},
    {"Content-Disposition: attachment; filename*0*=UTF-8''a%20; filename*1=b.csv"},
    {"Content-Disposition: attachment; filename=\"plain-wins.csv\"; filename*=UTF-8''other.csv"},
    {"Content-Disposition: attachment; filename*=UTF-8''star-first.csv; filename=\"plain-second.csv\""},
    {"Content-Disposition: attachment; filename=\"%41.csv\""},
    {"Content-Disposition: attachment; filename=<angle.csv>"},
    {"Content-Disposition: inline", "Content-Type: text/csv; name=\"from-type.csv\""},
    {"Content-Type: text/csv; charset=utf-8; name=type-only.csv"},
    {"Content-Disposition: inline", "Content-Type: text/csv"},
    {"Content-Disposition: inline", "Content-Disposition: attachment; filename=second.csv"},
    {"Content-Disposition: attachment;\r\n\tfilename=\"folded.csv\""},
    {"Content-Length: 12"},
};

// Python's answer is the expected value for every case, so a new case needs only its header lines.
// All cases go to one Python process as a list of lists of hex strings, and the answers come back
// in the same order.
TEST(DriverInputsReplyFileName, ReadsHeadersAsPythonsGetFilename) {
    core::List cases;
    for (const auto& lines : CASES) {
        core::List hexed;
        for (const auto& line : lines) hexed.emplace_back(hex(line));
        cases.emplace_back(std::move(hexed));
    }
    // Each entry gets its line end here and a blank line closes the headers, as the parser needs.
    // The folded case carries its own line break inside a single entry. A reply without a file
    // name gives None, which arrives as JSON null.
    const std::string script = R"(
import http.client, io, json, sys
out = []
for lines in json.load(sys.stdin):
    raw = b"".join(bytes.fromhex(line) + b"\r\n" for line in lines) + b"\r\n"
    out.append(http.client.parse_headers(io.BytesIO(raw)).get_filename())
print(json.dumps(out))
)";
    const core::Value expected = core::json::parse(testing::python(script, core::json::dumps(core::Value(cases))));
    // The loop below uses one index for both lists, so a difference in length has to stop the test
    // first.
    ASSERT_EQ(expected.as_list().size(), CASES.size());
    for (std::size_t i = 0; i < CASES.size(); ++i) {
        cloud::http::Headers headers;
        for (const std::string& line : CASES[i]) {
            // The name ends at the first colon and the value starts at the next character that is
            // not a space: "Content-Length: 12" gives "Content-Length" and "12". Trailing spaces
            // and the line break of a folded header stay in the value for declared_file_name to
            // deal with. An entry with nothing but spaces after its colon would make substr throw.
            const std::size_t colon = line.find(':');
            headers.emplace_back(line.substr(0, colon), line.substr(line.find_first_not_of(' ', colon + 1)));
        }
        const std::optional<std::string> name = declared_file_name(headers);
        const core::Value& want = expected.as_list()[i];
        SCOPED_TRACE(CASES[i].front());
        // No name and an empty name are different results: filename="" yields an empty string in
        // Python, so a value must be present there.
        if (want.is_none()) {
            // The streamed part is evaluated only when the expectation fails, which is when name
            // holds a value to print.
            EXPECT_FALSE(name.has_value()) << *name;
        } else {
            // The assertion leaves the test when there is no name, so the next line never reads an
            // empty optional.
            ASSERT_TRUE(name.has_value());
            EXPECT_EQ(*name, want.as_str());
        }
    }
}

}  // namespace
}  // namespace quvenor::frontend::driver
