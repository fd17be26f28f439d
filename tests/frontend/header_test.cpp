// The generated file's comment header stays three comment lines whatever the invocation holds, and
// the system-meter block stays one string literal whatever the section holds.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>

#include "frontend/header.hpp"
#include "runreport/run_report.hpp"
#include "support/python_oracle.hpp"
#include "version_info/version_info.hpp"

namespace {

using namespace quvenor;

TEST(FrontendHeader, ThreeCommentLinesPythonParses) {
    runreport::FreshRunReport report;
    // The start lies 3600 + 2 * 60 + 5.5 seconds back, so the header should report about
    // 1:02:05.50. The pattern below accepts seconds 05 to 09, which leaves over four seconds for a
    // slow machine.
    const double starttime =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count() - 3725.5;
    const std::string header =
        frontend::header::getHeader(starttime, {"quvenor", "t.csv", "-target", "a\nb\r", "x\xff" "y"});
    EXPECT_EQ(header.substr(0, header.find('\n')), "# Output of Quvenor " + version::get_version() + ".");
    // The line breaks and the byte 0xff must appear as visible escapes. A real line break would
    // push the rest of the word out of the comment.
    EXPECT_NE(header.find("\n# Invocation: quvenor t.csv -target a\\nb\\r x\\xffy\n"), std::string::npos);
    EXPECT_TRUE(std::regex_search(header, std::regex("\n# Total compiler execution time: 1:02:0[5-9]\\.\\d\\d\\. "
                                                     "Finished on: [A-Z][a-z]{2}-\\d\\d-\\d{4} \\d\\d:\\d\\d:\\d\\d\\.$")))
        << header;
    // Python decodes the raw bytes strictly and parses them, so a stray byte or any text outside a
    // comment ends in an error. Three pieces also mean that no line break follows the last line.
    const std::string answer = quvenor::testing::python(
        "import ast,sys\nt=sys.stdin.buffer.read().decode('utf-8')\nast.parse(t)\nprint(len(t.split('\\n')))", header);
    EXPECT_EQ(answer, "3\n");
}

TEST(FrontendHeader, CommentSafeWords) {
    // Valid UTF-8 passes unchanged, while 0xc3 alone, the first byte of an unfinished character,
    // is written out as four plain characters.
    EXPECT_EQ(frontend::header::comment_safe("plain é"), "plain é");
    EXPECT_EQ(frontend::header::comment_safe("\xc3"), "\\xc3");
    EXPECT_EQ(frontend::header::comment_safe("a\r\nb"), "a\\r\\nb");
}

TEST(FrontendHeader, SystemMeterBlockReadsBackAsTheSection) {
    // The section holds what could end or alter a triple-quoted literal: three quotes in a row, a
    // backslash and a quote at the very end.
    const std::string block = frontend::header::systemMeter("System Meter\n  ends with \"\"\" and a \\ here\"");
    EXPECT_TRUE(block.starts_with("\"\"\"\n")) << block;
    const std::string answer = quvenor::testing::python(
        "import ast,sys\nt=sys.stdin.read()\nprint(repr(ast.literal_eval(t)))", block);
    // The literal's value is the section with a line break on either side. Python's repr doubles
    // the backslash, so the single one in the section appears here as two.
    EXPECT_EQ(answer, "'\\n" "System Meter\\n  ends with \"\"\" and a \\\\ here\"\\n'\n");
}

}  // namespace
