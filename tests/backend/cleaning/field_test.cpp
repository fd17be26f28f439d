// Field conversion against python3's float(), repr() and zlib.crc32.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "backend/cleaning/field.hpp"
#include "core/json.hpp"
#include "support/python_oracle.hpp"

namespace quvenor::cleaning {
namespace {

const char* kOracle = R"(
import json, sys, zlib
def convert(f):
    try:
        return repr(float(f))
    except Exception:
        text = f.replace('"', '').replace(',', '').replace('(', '').replace(')', '')
        return str(zlib.crc32(text.encode('utf-8')) % 4294967296)
print(json.dumps([convert(f) for f in json.load(sys.stdin)]))
)";

void expect_like_python(const std::vector<std::string>& fields) {
    core::Value expected = core::json::parse(
        testing::python(kOracle, core::json::dumps(core::Value(core::List(fields.begin(), fields.end())))));
    ASSERT_EQ(expected.size(), fields.size());
    std::string row;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        EXPECT_EQ(convert_field(fields[i]), expected[i].as_str()) << "field " << core::json::dumps(fields[i]);
        append_converted_field(row, fields[i]);
        row += ',';
    }
    std::string joined;
    for (std::size_t i = 0; i < fields.size(); ++i) joined += expected[i].as_str() + ",";
    EXPECT_EQ(row, joined);
}

// The texts that a python3 script prints as one JSON list.
std::vector<std::string> texts_made_by(const char* script) {
    core::Value fields = core::json::parse(testing::python(script));
    std::vector<std::string> texts;
    for (const auto& f : fields.as_list()) texts.push_back(f.as_str());
    return texts;
}

TEST(CleaningField, AwkwardFieldsMatchPython) {
    expect_like_python({
        // worked examples
        "1", " 2 ", "+3", "-0", "2.50", ".5", "007", "1e2", "123", "2e16", "1.25e16", "1e-5",
        "0.0001", "1_0", "1e400", "-Infinity", "NaN", "", "abc", "a(b)c", "a,b", "1,000", "(5)",
        "1__0", "0x1A",
        // notation boundaries, rounding, signed zero and saturation
        "1e15", "1e16", "0.00001", "9999999999999998", "1e22", "0.1", "1.7976931348623157e308",
        "1.7976931348623159e308", "-1e400", "4.9e-324", "2.4703282292062328e-324",
        "2.4703282292062327e-324", "2e-324", "-2e-324", "1e-400", "0.30000000000000004",
        "123456789012345678901234567890", "00000.000001e6", "+0.0", "-0.0e5",
        // grammar edges
        "5.", ".", "-.", "+", "-", "e5", ".e5", "1e", "1e+", "1.5E-3", "1.5e+03", "--1", "+-1",
        "1 000", "1/2", "True", "Yes", "nan(1)", "-nan", "+NaN", "iNfInItY", "infinit", "-inf",
        "inf inity", "1.2.3", "1e5.0", "\x001",
        // white space: float() strips ASCII and Unicode blanks, not U+001C..U+001F
        "\t4\n", "\v5\f", "\r6\r", "   ", "\t", "\x1c" "7", "8\x1f", "\x1d", "\xc2\xa0" "9",
        "1\xc2\x85", "\xe2\x80\x83" "10\xe3\x80\x80", "\xe1\x9a\x80" "11", "12\xe2\x80\xa8",
        "\xe2\x80\x8b" "13", "\xef\xbb\xbf" "14",
        // digits of other scripts, underscores
        "\xd9\xa1\xd9\xa2\xd9\xa3", "\xef\xbc\x91\xef\xbc\x92", "\xd9\xa1.\xd9\xa5",
        "\xe0\xa5\xa7" "e\xe0\xa5\xa8", "\xd9\xab", "\xe2\x85\xa0", "\xc2\xb2", "1_000", "1_0.5_0",
        "1e1_0", "_1", "1_", "1_.5", "1._5", "+_1", "1e_1", "1_e1", "1__000", "\xd9\xa1_\xd9\xa2",
        "i_nf", "n_an",
        // text hashed over UTF-8 bytes, with the four characters deleted
        "caf\xc3\xa9", "\"quoted\"", "((()))", ",,,", "a b", " x ", "line\nbreak", "tab\tbed",
    });
}

TEST(CleaningField, RandomNumberTextsMatchPython) {
    // Doubles of every magnitude in several written forms, made by python3 itself.
    const char* generate = R"(
import json, random, struct
random.seed(5)
out = []
for _ in range(1500):
    x = struct.unpack('<d', struct.pack('<Q', random.getrandbits(64)))[0]
    form = random.choice(['%r', '%.17g', '%.3e', '%.20f', '%g', '%.0f', '%+.5E'])
    out.append(form % x if form != '%r' else repr(x))
print(json.dumps(out))
)";
    expect_like_python(texts_made_by(generate));
}

TEST(CleaningField, ShortDecimalsMatchPython) {
    // Plain decimals of up to 15 significant digits take the quick road from their own digits;
    // 16 digits, extreme exponents and malformed texts go the long one. Both must agree.
    expect_like_python({
        "0", "-0", "+0", "0.0", "-0.000", "00", "000.000", ".0", "0.", "-.0e5", "0e999", "0e-999",
        "1", "+1", "-1", "1.", ".5", "+.5", "-.5e3", "007", "00.05", "0.00123", "0.0001", "0.00001",
        "123.45", "1e15", "1e16", "9999999999999999", "999999999999999", "999999999999999.0",
        "1234567890.12345", "1234567890.123456", "0.100000000000000", "1.000000000000000000001",
        "100000000000000000000", "1.5e300", "1.5e301", "1e-300", "1e-301", "9.99999999999999e300",
        "1e+5", "1E-5", "2.5e-4", "2.5e-5", "12e", "1e+", "1e5.3", "1.2.3", "1..2", "..", "e5",
        "-", "+", "1-", "1e-0", "1e0000000000003", "123456789012345e-310", "0.000000000000001e-290",
        "3.14159265358979", "-273.150000", "65535.0000000000", "1e1e1", "0x10", "1 ", " 1",
    });
    const char* generate = R"(
import json, random
random.seed(11)
out = []
for _ in range(3000):
    digits = random.randint(1, 17)
    mantissa = str(random.randrange(10 ** digits)).rjust(digits, '0')
    point = random.randint(0, digits)
    text = mantissa[:point] + '.' + mantissa[point:] if random.random() < 0.8 else mantissa
    if random.random() < 0.3:
        text += random.choice('eE') + random.choice(['', '+', '-']) + str(random.randint(0, 320))
    out.append(random.choice(['', '-', '+']) + text)
print(json.dumps(out))
)";
    expect_like_python(texts_made_by(generate));
}

TEST(CleaningField, NearlyPlainDecimalsMatchPython) {
    // Texts of about one or two words, each plain decimal also with one byte replaced by a
    // neighbour of the digits, a second point or sign, a letter or a non-ASCII character.
    const char* generate = R"(
import json
out = []
for n in range(7, 19):
    digits = ''.join(str((i * 7 + n) % 10) for i in range(n - 1))
    for point in range(1, n - 1):
        for sign in ('', '-'):
            text = sign + digits[:point] + '.' + digits[point:]
            out.append(text)
            for i in range(len(text)):
                out.extend(text[:i] + c + text[i + 1:] for c in '/:.-0e \u00e9')
print(json.dumps(out))
)";
    expect_like_python(texts_made_by(generate));
}

TEST(CleaningField, RemoveBadCharsDeletesOnlyTheFour) {
    EXPECT_EQ(remove_bad_chars("f(1,2) \"x\"\t,"), "f12 x\t");
    EXPECT_EQ(remove_bad_chars(""), "");
}

}  // namespace
}  // namespace quvenor::cleaning
