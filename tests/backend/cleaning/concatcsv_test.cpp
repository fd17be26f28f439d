// Concatenation: record by record, the first file's header only, blank records dropped.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "backend/cleaning/concatcsv.hpp"
#include "core/json.hpp"
#include "support/python_oracle.hpp"
#include "support/temp_dir.hpp"

namespace quvenor::cleaning {
namespace {

std::string concatenate(const std::vector<std::string>& contents, bool headerless) {
    testing::TempDir dir;
    std::vector<std::string> files;
    for (std::size_t i = 0; i < contents.size(); ++i)
        files.push_back(dir.write("in" + std::to_string(i) + ".csv", contents[i]));
    concatcsv(dir.file("merged.csv"), files, headerless);
    return dir.read("merged.csv");
}

TEST(CleaningConcatcsv, Cases) {
    struct Case {
        const char* what;
        std::vector<std::string> files;
        bool headerless;
        std::string merged;
    };
    const std::vector<Case> cases = {
        {"headers", {"a,b\n1,2\n", "a,b\n3,4\n"}, false, "a,b\n1,2\n3,4\n"},
        {"headerless", {"1,2\n", "3,4\n"}, true, "1,2\n3,4\n"},
        {"later header not compared", {"a,b\n1,2\n", "x,y\n3,4\n"}, false, "a,b\n1,2\n3,4\n"},
        {"last line without an end", {"a,b\n1,2", "a,b\n3,4"}, false, "a,b\n1,2\n3,4\n"},
        {"CR LF and lone CR", {"a,b\r\n1,2\r\n", "a,b\r3,4\r"}, false, "a,b\n1,2\n3,4\n"},
        {"blank records in every file",
         {" \t\na,b\n\n1,2\n\xe3\x80\x80\n", "a,b\n\x1c\n3,4\n   "}, false, "a,b\n1,2\n3,4\n"},
        {"empty later file", {"a\n1\n", ""}, false, "a\n1\n"},
        {"blank first line of a later file is its header", {"a\n1\n", "\nb\n2\n"}, false, "a\n1\nb\n2\n"},
        {"three files", {"h\n1\n", "h\n2\n", "h\n3\n"}, false, "h\n1\n2\n3\n"},
        {"blank line inside a quoted field stays", {"a,b\n1,\"x\n\n \ny\"\n"}, false, "a,b\n1,\"x\n\n \ny\"\n"},
        {"quoted header over lines dropped whole", {"\"a\nb\",c\n1,2\n", "\"a\nb\",c\n3,4\n"}, false,
         "\"a\nb\",c\n1,2\n3,4\n"},
        {"line ends in quotes translated", {"a\n\"x\r\ny\rz\"\n"}, false, "a\n\"x\ny\nz\"\n"},
        {"quotes of blanks are no blank record", {"a\n\"  \"\n"}, false, "a\n\"  \"\n"},
        {"doubled quotes and text after a closing quote", {"a\n\"p\"\"\nq\"r,\"s\n\n\"\n"}, false,
         "a\n\"p\"\"\nq\"r,\"s\n\n\"\n"},
        {"byte-order marks kept", {"\xef\xbb\xbf" "a\n1\n", "\xef\xbb\xbf" "a\n2\n"}, false,
         "\xef\xbb\xbf" "a\n1\n2\n"},
        {"unterminated quote runs to the end", {"a\n\"x\n\ny"}, false, "a\n\"x\n\ny\n"},
        {"a later file's separator line goes with its header", {"sep=,\na\n1\n", "sep=,\r\na\n2\n"}, false,
         "sep=,\na\n1\n2\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(concatenate(c.files, c.headerless), c.merged) << c.what;
}

// Without quoted fields over lines, records are lines: the bytes equal a line-by-line copy.
TEST(CleaningConcatcsv, LinesLikePythonWithoutMultilineFields) {
    const char* reference = R"(
import json, sys
a = json.load(sys.stdin)
with open(a['target'], 'w') as out:
    for i, name in enumerate(a['files']):
        with open(name, encoding='utf-8') as f:
            if i > 0 and not a['headerless']:
                next(f, None)
            for line in f:
                if line.strip():
                    out.write(line if line.endswith('\n') else line + '\n')
)";
    testing::TempDir dir;
    std::vector<std::string> files = {
        dir.write("a.csv", "x,\"y,z\"\r\n1,\"q\"\"r\"\n\n \n\t2,3 \r\xc2\xa0\n\xe2\x80\xa8\n4"),
        dir.write("b.csv", "x,y\n\n5,6\r\n\x1f\n7,\"8\""),
        dir.write("c.csv", ""),
        dir.write("d.csv", "\n9,10\n"),
    };
    for (bool headerless : {false, true}) {
        core::Value args = core::Value::dict({{"target", dir.file("expected.csv")},
                                              {"files", core::Value(core::List(files.begin(), files.end()))},
                                              {"headerless", headerless}});
        testing::python(reference, core::json::dumps(args));
        concatcsv(dir.file("merged.csv"), files, headerless);
        EXPECT_EQ(dir.read("merged.csv"), dir.read("expected.csv")) << "headerless " << headerless;
    }
}

// Each line of the joined file is the line of the input that its runs name: blank records, later
// headers, quoted fields over lines, CR line ends and last lines without an end between them.
TEST(CleaningConcatcsv, EveryJoinedLineIsNamedByItsInputsLine) {
    testing::TempDir dir;
    const std::vector<std::string> texts = {"a,b\n1,\"x\n\ny\"\n\n \n2,3\n4,5", "\"a\nb\",c\r\n\r\n6,7\r8,9\n",
                                            "", "a,b\n10,11\n\n\n12,13\n"};
    std::vector<std::string> files;
    std::vector<std::vector<std::string>> lines(texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        files.push_back(dir.write("in" + std::to_string(i) + ".csv", texts[i]));
        std::string text = texts[i];
        for (std::size_t at; (at = text.find('\r')) != std::string::npos;) text.replace(at, text.compare(at, 2, "\r\n") ? 1 : 2, "\n");
        for (std::size_t start = 0, end; start < text.size(); start = end + 1) {
            end = std::min(text.find('\n', start), text.size());
            lines[i].push_back(text.substr(start, end - start));
        }
    }
    const MergedLines merged = concatcsv(dir.file("merged.csv"), files);
    const std::string joined = dir.read("merged.csv");
    std::size_t line = 1;
    for (std::size_t start = 0, end; start < joined.size(); start = end + 1, ++line) {
        end = joined.find('\n', start);
        const auto [file, at] = merged.source(line);
        ASSERT_LT(file, lines.size());
        ASSERT_LE(at, lines[file].size()) << line;
        EXPECT_EQ(joined.substr(start, end - start), lines[file][at - 1]) << line;
    }
    EXPECT_EQ(line, 11u);  // ten lines
    EXPECT_EQ(merged.source(8), (std::pair<std::size_t, std::uint64_t>{1, 5}));
    EXPECT_EQ(merged.source(10), (std::pair<std::size_t, std::uint64_t>{3, 5}));
}

TEST(CleaningConcatcsv, OverwritesItsTarget) {
    testing::TempDir dir;
    std::string target = dir.write("merged.csv", "old\nold\nold\n");
    concatcsv(target, {dir.write("a.csv", "n\n")});
    EXPECT_EQ(dir.read("merged.csv"), "n\n");
}

}  // namespace
}  // namespace quvenor::cleaning
