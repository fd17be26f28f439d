// Where a request ends, judged as its bytes come one at a time: the frame must find the same end
// as when all bytes are there at once, and find it at the first byte that completes the request.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "net/request_frame.hpp"

namespace quvenor::net {
namespace {

using namespace std::string_literals;

// `head` and `end` are byte counts from the start of `bytes`, which may go on with the next
// request.
struct Case {
    const char* name;
    std::string bytes;
    std::optional<std::size_t> head;  // none: the head is not complete
    std::optional<std::size_t> end;   // none: the request is not whole
};

const std::string kGet = "GET /v0/ping HTTP/1.1\r\nHost: localhost\r\n\r\n";
const std::string kPost = "POST /RPC2 HTTP/1.1\r\nContent-Length: 5\r\n\r\n";
// 47 bytes: 17 for the request line, 28 for the header and 2 for the empty line. The cases below
// that start with it count from there.
const std::string kChunked = "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n";

// `bytes` scanned whole and as they come one at a time.
template <class Check>
void scan_both_ways(const std::string& bytes, Check check) {
    RequestFrame whole;
    whole.scan(bytes);
    // This frame gets a longer prefix of the same text at each step, not just the new byte, and
    // has to carry its state from one scan to the next. Scanning goes on after the request is
    // whole, so bytes of a following request must not move an end already found.
    RequestFrame growing;
    std::optional<std::size_t> first_whole;
    for (std::size_t n = 1; n <= bytes.size(); ++n) {
        growing.scan(std::string_view(bytes).substr(0, n));
        if (growing.whole() && !first_whole) first_whole = n;
    }
    // A single scan has no first completing byte, so the check gets none for it.
    check(whole, std::nullopt);
    check(growing, first_whole);
}

TEST(RequestFrame, FindsTheEndOfEachRequestAsItsBytesCome) {
    // The ends can be added up by hand. In "chunks", the 47 bytes of the head are followed by 14
    // for the size line with its extension, 6 for "Wiki", 3 for the next size line, 7 for "pedia"
    // and 5 for the last chunk and empty line: 82, with "GET" left over. The long run of zeros
    // before the 4 shows that a chunk size is judged by its value, not by its number of digits.
    const Case cases[] = {
        {"headers cut short", "GET / HTTP/1.1\r\nHost: x\r\n", std::nullopt, std::nullopt},
        {"no body", kGet + kGet, kGet.size(), kGet.size()},
        {"a body of its length", kPost + "hello" + kGet, kPost.size(), kPost.size() + 5},
        {"a body still coming", kPost + "hel", kPost.size(), std::nullopt},
        {"names in any case", "POST / HTTP/1.1\r\ncontent-LENGTH:   2 \r\n\r\nabc", 41, 43},
        {"chunks", kChunked + "4;name=value\r\nWiki\r\n5\r\npedia\r\n0\r\n\r\nGET", 47, 82},
        {"chunks still coming", "POST / HTTP/1.1\r\nTransfer-Encoding: Chunked\r\n\r\n4\r\nWiki\r\n0\r\n", 47,
         std::nullopt},
        {"leading zeros of a chunk size", kChunked + "000000000000000000004\r\nWiki\r\n0\r\n\r\n", 47, 81},
        {"trailer fields end at the empty line", kChunked + "1\r\nx\r\n0\r\nA: 1\r\nB: 2\r\n\r\nGET", 47, 70},
    };
    for (const Case& c : cases) {
        scan_both_ways(c.bytes, [&c](const RequestFrame& frame, std::optional<std::size_t> first_whole) {
            EXPECT_EQ(frame.fault(), nullptr) << c.name;
            EXPECT_EQ(frame.head_complete() ? std::optional(frame.head_size()) : std::nullopt, c.head) << c.name;
            EXPECT_EQ(frame.whole() ? std::optional(frame.size()) : std::nullopt, c.end) << c.name;
            // For kGet sent twice, the growing frame must turn whole at byte 42 and still report
            // 42 after the second request has been scanned.
            if (first_whole) {
                EXPECT_EQ(first_whole, c.end) << c.name;
            }
        });
    }
    // The parser gets the chunks' data as one chunk, without the trailer fields.
    EXPECT_EQ(as_one_chunk("1\r\nx\r\n0\r\nA: 1\r\nB: 2\r\n\r\n"), "1\r\nx\r\n0\r\n\r\n");
    // The sizes 1, 2 and 00b (11) add up to 14, written as "e"; the extension "a=b" and the
    // leading zeros are dropped.
    EXPECT_EQ(as_one_chunk("1;a=b\r\nW\r\n2\r\nik\r\n00b\r\ni is a wiki\r\n0\r\n\r\n"),
              "e\r\nWiki is a wiki\r\n0\r\n\r\n");
    // An empty body stays the last chunk alone, as a zero-sized data chunk before it would end the
    // body early.
    EXPECT_EQ(as_one_chunk("0\r\n\r\n"), "0\r\n\r\n");
}

// Framing that another reader could take otherwise is refused, with its cause, whether the bytes
// come at once or one at a time, and nothing of such a request counts as whole.
TEST(RequestFrame, RefusesFramingThatReadersCouldTakeOtherwise) {
    const struct {
        // Entries with a NUL need the `s` suffix: a plain literal would be cut at its first NUL
        // when made into a string.
        std::string bytes;
        // Each entry names the one cause expected. Where a request has two, it is the first one
        // met: an empty Content-Length followed by a second one is reported as not a number, not
        // as a repeat. The chunk size 100000000000000000005 would wrap to 5 in 64 bits and fit
        // "hello" exactly, so it has to be refused as too large.
        std::string fault;
    } cases[] = {
        {"POST / HTTP/1.1\r\nContent-Length: 0\r\nContent-Length: 40\r\n\r\n",
         "a request has more than one Content-Length"},
        {"POST / HTTP/1.1\r\nContent-Length: 5\r\ncontent-length: 5\r\n\r\nhello",
         "a request has more than one Content-Length"},
        {"POST / HTTP/1.1\r\nContent-Length: +40\r\n\r\n", "a Content-Length is not a decimal number"},
        {"POST / HTTP/1.1\r\nContent-Length: 0x10\r\n\r\n", "a Content-Length is not a decimal number"},
        {"POST / HTTP/1.1\r\nContent-Length: 4, 4\r\n\r\n", "a Content-Length is not a decimal number"},
        {"POST / HTTP/1.1\r\nContent-Length:\r\nContent-Length: 1\r\n\r\nab", "a Content-Length is not a decimal number"},
        {"POST / HTTP/1.1\r\nContent-Length: 99999999999999999999\r\n\r\n", "a Content-Length is not a decimal number"},
        {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked, identity\r\n\r\n", "a transfer coding other than chunked"},
        {"POST / HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n4\r\n", "a transfer coding other than chunked"},
        {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n",
         "a request has more than one Transfer-Encoding"},
        {"POST / HTTP/1.1\r\nTransfer-Encoding:\r\n chunked\r\n\r\n", "a transfer coding other than chunked"},
        {"POST / HTTP/1.1\r\nX: 1\r\n Transfer-Encoding: chunked\r\n\r\n", "a header is folded over lines"},
        {"POST / HTTP/1.1\r\nTransfer-Encoding : chunked\r\n\r\n", "a header has white space before its colon"},
        {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\nContent-Length: 99\r\n\r\n",
         "a request has both Content-Length and Transfer-Encoding"},
        {"GET / HTTP/1.1\r\nX: a\0b\r\n\r\n"s, "a header holds a NUL character"},
        {"GET / HTTP/1.1\r\nX: a\rTransfer-Encoding: chunked\r\n\r\n", "a header holds a CR character"},
        {"GET / HTTP/1.1\nHost: x\n\n", "a line of the head ends in a bare LF"},
        {"GET / HTTP/1.1\r\nHost: x\n\r\n", "a line of the head ends in a bare LF"},
        {"GET / HTTP/1.1\rHost: x\r\r", "a line of the head ends in a bare CR"},
        {"GET /\rx HTTP/1.1\r\n\r\n", "a line of the head ends in a bare CR"},
        {"GET /\r\n", "the request line is not a method, a target and an HTTP/1 version"},
        {"GET / HTTP/2.0\r\n\r\n", "the request line is not a method, a target and an HTTP/1 version"},
        {"GET  / HTTP/1.1\r\n\r\n", "the request line is not a method, a target and an HTTP/1 version"},
        {"\r\nGET / HTTP/1.1\r\n\r\n", "the request line is not a method, a target and an HTTP/1 version"},
        {kChunked + "100000000000000000005\r\nhello\r\n0\r\n\r\n", "a chunk size is too large"},
        {kChunked + "zz\r\nmore", "a chunk size is not a hexadecimal number"},
        {kChunked + "0x5\r\nhello\r\n0\r\n\r\n", "a chunk size is not a hexadecimal number"},
        {kChunked + "+5\r\nhello\r\n0\r\n\r\n", "a chunk size is not a hexadecimal number"},
        {kChunked + "5 \r\nhello\r\n0\r\n\r\n", "a chunk size is not a hexadecimal number"},
        {kChunked + "5\r\nhelloXX0\r\n\r\n", "a chunk does not end in CRLF"},
        {kChunked + "5\nhello\r\n0\r\n\r\n", "a line of a chunked body does not end in CRLF"},
        {kChunked + "0\r\nGET / HTTP/1.1\r\n\r\n", "a trailer field has no name"},
        {kChunked + "0\r\nA:\0\r\n\r\n"s, "a header holds a NUL character"},
    };
    for (const auto& c : cases) {
        // The growing frame is scanned on to the last byte after its fault appears, so the fault
        // must stay as it was first found.
        scan_both_ways(c.bytes, [&c](const RequestFrame& frame, std::optional<std::size_t> first_whole) {
            // Stops before the comparison with a string below, which needs a text to read. It
            // leaves only this call of the lambda; the other frame and the later cases are still
            // checked.
            ASSERT_NE(frame.fault(), nullptr) << c.bytes;
            EXPECT_EQ(frame.fault(), c.fault) << c.bytes;
            EXPECT_FALSE(frame.whole()) << c.bytes;
            // No prefix of the request may have counted as whole either, even before the byte that
            // shows the fault.
            EXPECT_FALSE(first_whole) << c.bytes;
        });
    }
}

TEST(RequestFrame, FindsTheExpectationOfAnInterimReply) {
    const std::string head = "POST / HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 3\r\n\r\n";
    RequestFrame frame;
    frame.scan(head);
    // The next line dereferences the result, so the test must end here when there is none.
    ASSERT_TRUE(frame.continue_line());
    // The line is given as a position and size in the scanned text, with its CRLF: here 26 (17 for
    // the request line, 9 for Host) and 22.
    EXPECT_EQ(head.substr(frame.continue_line()->at, frame.continue_line()->size), "Expect: 100-continue\r\n");
    // The head is complete, but the three bytes of the body have not come.
    EXPECT_FALSE(frame.whole());
    // This head announces no body and writes the value with a capital C; no line is reported for
    // it.
    RequestFrame other;
    other.scan("POST / HTTP/1.1\r\nExpect: 100-Continue\r\n\r\n");
    EXPECT_FALSE(other.continue_line());
}

}  // namespace
}  // namespace quvenor::net
