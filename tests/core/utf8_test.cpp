/*
 * Checks the UTF-8 helpers against Python's own codec, slicing and string formatting. The tests
 * that ask Python write one line per case, with texts in hex so that spaces and broken bytes
 * survive, and send all lines to a single script that works out each answer again. Both sides
 * count the cases, and the script's output must equal the clean report for that count. The test of
 * invalid bytes runs without Python and has its expected values written out.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/pytext_oracle.hpp"
#include "core/utf8.hpp"
#include "support/python_oracle.hpp"

namespace quvenor {
namespace {

namespace utf8 = core::utf8;
using testing::pytext::clean_run;
using testing::pytext::hex;

// The script bodies use sys, check, unhex and done without defining them, so the prelude has to
// come first.
std::string run(const std::string& body, const std::string& input) {
    return quvenor::testing::python(std::string(testing::pytext::kPrelude) + body, input);
}

// Encodes the whole range up to 0x10FFFF in 272 chunks, one input line each. The chunk from 0xD000
// loses its surrogates but keeps 2048 points, so no line has an empty hex field and Python's
// split() gives two parts.
TEST(Utf8, EncodingOfEveryCodePointMatchesPython) {
    // The Python body repeats this size in its range(), so the two must change together. It must
    // also divide 0x110000, or the last chunk would run past the final code point.
    constexpr char32_t kChunk = 4096;
    std::string input;
    std::size_t cases = 0;
    for (char32_t start = 0; start < 0x110000; start += kChunk) {
        std::string text;
        std::vector<char32_t> points;
        for (char32_t c = start; c < start + kChunk; ++c) {
            if (c >= 0xD800 && c < 0xE000) continue;  // surrogates are no UTF-8 text
            utf8::append(text, c);
            points.push_back(c);
        }
        ASSERT_EQ(utf8::first_invalid(text), std::string::npos) << std::uint32_t{start};
        ASSERT_EQ(utf8::length(text), points.size()) << std::uint32_t{start};
        std::size_t pos = 0;
        // decode() moves pos past the sequence it has read, so the loop walks the text in order
        // and must end exactly at its size.
        for (char32_t c : points) ASSERT_EQ(std::uint32_t{utf8::decode(text, pos)}, std::uint32_t{c});
        EXPECT_EQ(pos, text.size());
        input += std::to_string(start) + " " + hex(text) + "\n";
        ++cases;
    }
    std::string out = run(R"(
n = 0
for line in sys.stdin:
    start, ours = line.split()
    start = int(start)
    text = ''.join(chr(c) for c in range(start, start + 4096) if not 0xD800 <= c < 0xE000)
    check(hex(start), text.encode().hex(), ours)
    n += 1
done(n)
)", input);
    EXPECT_EQ(out, clean_run(cases));
}

TEST(Utf8, FirstInvalidAndReplacementMatchPythonDecoder) {
    // Besides valid texts at the limits of each length, the table has stray continuation bytes,
    // overlong forms such as c0 80, surrogates such as ed a0 80, values past 0x10FFFF such as f4
    // 90 80 80, and sequences cut off by the end.
    const std::vector<std::string> texts = {
        "", "plain", "caf\xc3\xa9", "\xf0\x9f\x98\x80", "\xef\xbf\xbf", "\xf4\x8f\xbf\xbf",
        "\x80", "a\xbf", "\xc0\x80", "\xc1\xbf", "\xc2", "ab\xc2", "\xe0\x80\x80", "\xe0\x9f\xbf",
        "\xe0\xa0\x80", "\xed\x9f\xbf", "\xed\xa0\x80", "\xed\xbf\xbf", "\xee\x80", "\xf0\x80\x80\x80",
        "\xf0\x8f\xbf\xbf", "\xf0\x90\x80\x80", "\xf4\x90\x80\x80", "\xf5\x80\x80\x80", "\xff", "\xfe",
        "ok\xc3\xa9\xe6\x97\xa5\xe6\x97", "\xe6\x97\xa5\xe6\x97\xa5x\xe6", "\xc3\x28", "\xe2\x28\xa1",
        "\xf0\x28\x8c\xbc", "\xf0\x9f\x98",
    };
    std::string input;
    for (const auto& t : texts) {
        // The offset is that of the broken sequence's first byte, as in Python's e.start: "ab\xc2"
        // gives 2.
        std::size_t bad = utf8::first_invalid(t);
        // The empty text makes the first and last fields empty, so the script splits on single
        // spaces, which keeps empty fields.
        input += hex(t) + " " + (bad == std::string::npos ? "valid" : std::to_string(bad)) + " " +
                 hex(utf8::replace_invalid(t)) + "\n";
    }
    std::string out = run(R"(
n = 0
for line in sys.stdin:
    data, ours, replaced = line.rstrip('\n').split(' ')
    try:
        bytes.fromhex(data).decode('utf-8')
        expected = 'valid'
    except UnicodeDecodeError as e:
        expected = str(e.start)
    check(data, expected, ours)
    check(data + ' replaced', bytes.fromhex(data).decode('utf-8', 'replace').encode().hex(), replaced)
    n += 1
done(n)
)", input);
    EXPECT_EQ(out, clean_run(texts.size()));
}

// A byte that starts no valid sequence is decoded to its own value and moves pos by one. The six
// bytes here thus give five points: the pair c3 a9 becomes 0xE9, while e6 and 97 stay apart.
TEST(Utf8, InvalidBytesCountAsOneCodePointEach) {
    std::string text = "a\xff\xc3\xa9\xe6\x97";  // a, stray byte, é, cut-off sequence
    EXPECT_EQ(utf8::length(text), 5U);
    std::size_t pos = 0;
    std::vector<std::uint32_t> points;
    while (pos < text.size()) points.push_back(utf8::decode(text, pos));
    EXPECT_EQ(points, (std::vector<std::uint32_t>{'a', 0xFF, 0xE9, 0xE6, 0x97}));
}

TEST(Utf8, SliceAndPadMatchPython) {
    const std::string text = "a\xc3\xa9\xe6\x97\xa5\xf0\x9f\x98\x80z";  // aé日😀z
    std::string input;
    std::size_t cases = 0;
    // The text has five code points, so bounds from -8 to 8 reach past both ends and also cross
    // each other. An empty slice leaves its hex field out, which the script reads as ''.
    for (int start = -8; start <= 8; ++start) {
        for (int stop = -8; stop <= 8; ++stop) {
            input += "slice " + std::to_string(start) + " " + std::to_string(stop) + " " +
                     hex(utf8::slice(text, start, stop)) + "\n";
            ++cases;
        }
    }
    // Widths up to 5 must leave the text as it is. Above that, centring with an odd remainder puts
    // the extra fill on the right: width 8 adds one before and two after.
    for (std::size_t width = 0; width <= 9; ++width) {
        for (char align : {'<', '>', '^'}) {
            for (char32_t fill : {U' ', U'*', U'\u00e9', U'\U0001F600'}) {
                std::string fill_text;
                utf8::append(fill_text, fill);
                input += "pad " + std::to_string(width) + " " + hex(std::string(1, align)) + " " +
                         hex(fill_text) + " " + hex(utf8::pad(text, width, align, fill)) + "\n";
                ++cases;
            }
        }
    }
    std::string out = run(R"(
text = 'a\u00e9\u65e5\U0001F600z'
n = 0
for line in sys.stdin:
    f = line.split()
    if f[0] == 'slice':
        a, b = int(f[1]), int(f[2])
        check((a, b), text[a:b], unhex(f[3]) if len(f) > 3 else '')
    else:
        width, align, fill = int(f[1]), unhex(f[2]), unhex(f[3])
        check((width, align, fill), format(text, fill + align + str(width)), unhex(f[4]))
    n += 1
done(n)
)", input);
    EXPECT_EQ(out, clean_run(cases));
}

}  // namespace
}  // namespace quvenor
