// Where a request ends, judged as its bytes come one at a time: the frame must find the same end
// as when all bytes are there at once, and find it at the first byte that completes the request.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "net/request_frame.hpp"

namespace quvenor::net {
namespace {

struct Case {
    const char* name;
    std::string bytes;
    std::optional<std::size_t> head;  // none: the head is not complete
    std::optional<std::size_t> end;   // none: the request is not whole
};

const std::string kGet = "GET /v0/ping HTTP/1.1\r\nHost: localhost\r\n\r\n";
const std::string kPost = "POST /RPC2 HTTP/1.1\r\nContent-Length: 5\r\n\r\n";

TEST(RequestFrame, FindsTheEndOfEachRequestAsItsBytesCome) {
    const Case cases[] = {
        {"headers cut short", "GET / HTTP/1.1\r\nHost: x\r\n", std::nullopt, std::nullopt},
        {"no body", kGet + kGet, kGet.size(), kGet.size()},
        {"bare newlines end no head", "GET / HTTP/1.1\nHost: x\n\n", std::nullopt, std::nullopt},
        {"a body of its length", kPost + "hello" + kGet, kPost.size(), kPost.size() + 5},
        {"a body still coming", kPost + "hel", kPost.size(), std::nullopt},
        {"names in any case", "POST / HTTP/1.1\r\ncontent-LENGTH:   2 \r\n\r\nabc", 41, 43},
        {"an empty value is no header", "POST / HTTP/1.1\r\nContent-Length:\r\nContent-Length: 1\r\n\r\nab", 55, 56},
        {"chunks", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\nContent-Length: 99\r\n\r\n"
                   "4;name=value\r\nWiki\r\n5\r\npedia\r\n0\r\n\r\nGET", 67, 102},
        {"chunks still coming", "POST / HTTP/1.1\r\nTransfer-Encoding: Chunked\r\n\r\n4\r\nWiki\r\n0\r\n", 47,
         std::nullopt},
        {"a broken chunk size ends the body", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nmore",
         47, 51},
        {"other codings are no chunks", "POST / HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n4\r\n", 44, 44},
    };
    for (const Case& c : cases) {
        RequestFrame whole;
        whole.scan(c.bytes);
        RequestFrame growing;
        std::optional<std::size_t> first_whole;
        for (std::size_t n = 1; n <= c.bytes.size(); ++n) {
            growing.scan(std::string_view(c.bytes).substr(0, n));
            if (growing.whole() && !first_whole) first_whole = n;
        }
        for (const RequestFrame* frame : {&whole, &growing}) {
            EXPECT_EQ(frame->head_complete() ? std::optional(frame->head_size()) : std::nullopt, c.head) << c.name;
            EXPECT_EQ(frame->whole() ? std::optional(frame->size()) : std::nullopt, c.end) << c.name;
        }
        EXPECT_EQ(first_whole, c.end) << c.name;
    }
}

TEST(RequestFrame, FindsTheExpectationOfAnInterimReply) {
    const std::string head = "POST / HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 3\r\n\r\n";
    RequestFrame frame;
    frame.scan(head);
    ASSERT_TRUE(frame.continue_line());
    EXPECT_EQ(head.substr(frame.continue_line()->at, frame.continue_line()->size), "Expect: 100-continue\r\n");
    EXPECT_FALSE(frame.whole());
    RequestFrame other;
    other.scan("POST / HTTP/1.1\r\nExpect: 100-Continue\r\n\r\n");
    EXPECT_FALSE(other.continue_line());
}

}  // namespace
}  // namespace quvenor::net
