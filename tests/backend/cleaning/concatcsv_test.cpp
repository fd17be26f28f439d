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

// The joined text, or "HeaderMismatch: " and its text (the folder left out of the file names).
std::string concatenate(const std::vector<std::string>& contents, bool headerless) {
    testing::TempDir dir;
    std::vector<std::string> files;
    // The position of each text becomes its file name, in0.csv, in1.csv and so on, so the expected
    // messages below can name an input by its index.
    for (std::size_t i = 0; i < contents.size(); ++i)
        files.push_back(dir.write("in" + std::to_string(i) + ".csv", contents[i]));
    // Only HeaderMismatch is turned into text to compare. Another exception leaves this function
    // and fails the test.
    try {
        concatcsv(dir.file("merged.csv"), files, headerless);
    } catch (const HeaderMismatch& failure) {
        std::string text = failure.what();
        const std::string folder = dir.path().string() + "/";
        // A message can name two files, so one erase is not enough: the search starts again until
        // the folder is gone. Each pass shortens the text, so the loop ends.
        for (std::size_t at; (at = text.find(folder)) != std::string::npos;) text.erase(at, folder.size());
        return "HeaderMismatch: " + text;
    }
    return dir.read("merged.csv");
}

// The ending shared by the messages about differing column names; it starts with the full stop
// that closes their first sentence. The message for an empty first line has its own advice and
// does without it.
const std::string MERGED_BY_NAME =
    ". Several inputs are merged by the names of their columns: give each the same columns, in any order.";

TEST(CleaningConcatcsv, Cases) {
    struct Case {
        const char* what;
        std::vector<std::string> files;
        // When true, first lines are ordinary records and files are joined by position, so a later
        // "b,a" stays in the output as a row.
        bool headerless;
        std::string merged;
    };
    // Later rows are placed under the first header by name. With "a,b,T" first and "b,T,a" later,
    // the row "3,y,4" comes out as "4,3,y". A row with fewer fields than its header has names is
    // copied as it is, and fields beyond the header keep their place: under "b,a" the row
    // "4,5,6,7" becomes "5,4,6,7". Rows that are rearranged are also quoted anew, so "3" in quotes
    // loses them, while records that need no rearranging keep their own quotes.
    const std::vector<Case> cases = {
        {"headers", {"a,b\n1,2\n", "a,b\n3,4\n"}, false, "a,b\n1,2\n3,4\n"},
        {"headerless", {"1,2\n", "3,4\n"}, true, "1,2\n3,4\n"},
        {"a later header of other names", {"a,b\n1,2\n", "x,b\n3,4\n", "x,y\n3,4\n"}, false,
         "HeaderMismatch: The header of in1.csv names other columns than that of in0.csv: it lacks 'a', and has 'x', "
         "which in0.csv lacks" + MERGED_BY_NAME},
        {"a later header of more names", {"a,b\n1,2\n", "b,a,c\n3,4,5\n"}, false,
         "HeaderMismatch: The header of in1.csv names other columns than that of in0.csv: it has 'c', which in0.csv "
         "lacks" + MERGED_BY_NAME},
        {"a later header of fewer names", {"a,b,a,c\n1,2,3,4\n", "a,b\n3,4\n"}, false,
         "HeaderMismatch: The header of in1.csv names other columns than that of in0.csv: it lacks 'c', and names 'a' "
         "fewer times than in0.csv" + MERGED_BY_NAME},
        {"a later header in another order", {"a,b,T\n1,2,x\n", "b,T,a\n3,y,4\n\n5,z,6\n"}, false,
         "a,b,T\n1,2,x\n4,3,y\n6,5,z\n"},
        {"fields placed by name are quoted as csv.writer quotes them", {"a,b\n1,2\n", "b,a\n\"x,y\",\"3\"\n\"p\nq\",\"\"\n"},
         false, "a,b\n1,2\n3,\"x,y\"\n,\"p\nq\"\n"},
        {"a row too short to place stays, a long one keeps its last fields", {"a,b\n1,2\n", "b,a\n3\n4,5,6,7\n"}, false,
         "a,b\n1,2\n3\n5,4,6,7\n"},
        {"the k-th of a name is placed as the k-th", {"a,a,b\n1,2,3\n", "b,a,a\n6,4,5\n"}, false, "a,a,b\n1,2,3\n4,5,6\n"},
        {"unnamed columns that end a header name no columns", {"a,b\n1,2\n", "a,b,\n3,4,\n", "b,a,,\n5,6,,\n"}, false,
         "a,b\n1,2\n3,4,\n6,5,,\n"},
        {"a later header after a byte-order mark and a separator line", {"a,b\n1,2\n", "\xef\xbb\xbf" "sep=,\nb,a\n3,4\n"},
         false, "a,b\n1,2\n4,3\n"},
        {"headerless files joined by position", {"a,b\n1,2\n", "b,a\n3,4\n"}, true, "a,b\n1,2\nb,a\n3,4\n"},
        {"last line without an end", {"a,b\n1,2", "a,b\n3,4"}, false, "a,b\n1,2\n3,4\n"},
        {"CR LF and lone CR", {"a,b\r\n1,2\r\n", "a,b\r3,4\r"}, false, "a,b\n1,2\n3,4\n"},
        {"blank records in every file",
         {" \t\na,b\n\n1,2\n\xe3\x80\x80\n", "a,b\n\x1c\n3,4\n   "}, false, "a,b\n1,2\n3,4\n"},
        {"empty later file", {"a\n1\n", ""}, false, "a\n1\n"},
        {"blank first line of a later file is its header", {"a\n1\n", "\na\n2\n"}, false,
         "HeaderMismatch: The first line of in1.csv is empty, and quvenor takes the columns of each input from its "
         "first line. Remove the empty line."},
        {"three files", {"h\n1\n", "h\n2\n", "h\n3\n"}, false, "h\n1\n2\n3\n"},
        {"blank line inside a quoted field stays", {"a,b\n1,\"x\n\n \ny\"\n"}, false, "a,b\n1,\"x\n\n \ny\"\n"},
        {"quoted header over lines dropped whole", {"\"a\nb\",c\n1,2\n", "\"a\nb\",c\n3,4\n"}, false,
         "\"a\nb\",c\n1,2\n3,4\n"},
        {"line ends in quotes translated", {"a\n\"x\r\ny\rz\"\n"}, false, "a\n\"x\ny\nz\"\n"},
        {"quotes of blanks are no blank record", {"a\n\"  \"\n"}, false, "a\n\"  \"\n"},
        {"doubled quotes and text after a closing quote", {"a\n\"p\"\"\nq\"r,\"s\n\n\"\n"}, false,
         "a\n\"p\"\"\nq\"r,\"s\n\n\"\n"},
        {"the first file's byte-order mark kept", {"\xef\xbb\xbf" "a\n1\n", "\xef\xbb\xbf" "a\n2\n"}, false,
         "\xef\xbb\xbf" "a\n1\n2\n"},
        {"a later file's byte-order mark dropped", {"\xef\xbb\xbf" "1\n", "\xef\xbb\xbf" "2\n", "\xef\xbb\xbf\xef\xbb\xbf" "3\n"}, true,
         "\xef\xbb\xbf" "1\n2\n\xef\xbb\xbf" "3\n"},
        {"unterminated quote runs to the end", {"a\n\"x\n\ny"}, false, "a\n\"x\n\ny\n"},
        {"a later file's separator line goes with its header", {"sep=,\na\n1\n", "sep=,\r\na\n2\n"}, false,
         "sep=,\na\n1\n2\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(concatenate(c.files, c.headerless), c.merged) << c.what;
}

// Without quoted fields over lines, records are lines: the bytes equal a line-by-line copy.
TEST(CleaningConcatcsv, LinesLikePythonWithoutMultilineFields) {
    // Python opens the inputs in text mode, which turns CR LF and lone CR into a line feed, and
    // strip() also counts Unicode blanks as white space. The None given to next() lets an empty
    // file pass without StopIteration. It skips one physical line, which equals the header record
    // only because no header here spans lines.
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
    // The non-empty files share one header, so no fields are rearranged and lines can be compared
    // as written. Between them they hold lines made only of a no-break space, U+2028 or U+001F,
    // which must vanish, a line whose outer tab and space must stay, last lines without an end,
    // and an empty file in the middle.
    std::vector<std::string> files = {
        dir.write("a.csv", "x,\"y,z\"\r\n1,\"q\"\"r\"\n\n \n\t2,3 \r\xc2\xa0\n\xe2\x80\xa8\n4"),
        dir.write("b.csv", "x,\"y,z\"\n\n5,6\r\n\x1f\n7,\"8\""),
        dir.write("c.csv", ""),
        dir.write("d.csv", "x,\"y,z\"\n\n9,10\n"),
    };
    // The same inputs serve both modes: the first lines of b.csv and d.csv are dropped in the
    // first round and kept as rows in the second.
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
    const std::vector<std::string> texts = {"\"a\nb\",c\n1,\"x\n\ny\"\n\n \n2,3\n4,5", "\"a\nb\",c\r\n\r\n6,7\r8,9\n",
                                            "", "\"a\nb\",c\n10,11\n\n\n12,13\n"};
    std::vector<std::string> files;
    // lines[i][n - 1] is line n of input i, counted over physical lines and not records. The empty
    // third input leaves an empty list.
    std::vector<std::vector<std::string>> lines(texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        files.push_back(dir.write("in" + std::to_string(i) + ".csv", texts[i]));
        std::string text = texts[i];
        // compare() gives 0 for CR LF, so two characters are replaced there and one for a lone CR.
        // Line numbers then count each kind of line end once.
        for (std::size_t at; (at = text.find('\r')) != std::string::npos;) text.replace(at, text.compare(at, 2, "\r\n") ? 1 : 2, "\n");
        for (std::size_t start = 0, end; start < text.size(); start = end + 1) {
            // A last line without an end makes find() return npos, which min() turns into the
            // length of the text. A final line feed adds no empty line, since start then equals
            // the size.
            end = std::min(text.find('\n', start), text.size());
            lines[i].push_back(text.substr(start, end - start));
        }
    }
    const MergedLines merged = concatcsv(dir.file("merged.csv"), files);
    const std::string joined = dir.read("merged.csv");
    std::size_t line = 1;
    for (std::size_t start = 0, end; start < joined.size(); start = end + 1, ++line) {
        // This relies on the joined text ending in a line feed, which concatcsv adds even where
        // the last input lacks one.
        end = joined.find('\n', start);
        // source() takes a line number counted from 1 and gives the index of the input, counted
        // from 0, with the line in it, counted from 1.
        const auto [file, at] = merged.source(line);
        // These two checks stop the test, because the next line uses both values as indexes.
        ASSERT_LT(file, lines.size());
        ASSERT_LE(at, lines[file].size()) << line;
        EXPECT_EQ(joined.substr(start, end - start), lines[file][at - 1]) << line;
    }
    EXPECT_EQ(line, 12u);  // eleven lines
    EXPECT_EQ(merged.source(9), (std::pair<std::size_t, std::uint64_t>{1, 5}));
    EXPECT_EQ(merged.source(11), (std::pair<std::size_t, std::uint64_t>{3, 6}));
}

TEST(CleaningConcatcsv, OverwritesItsTarget) {
    testing::TempDir dir;
    // The old text is longer than the new one, so a target that was not cut to length would show a
    // leftover tail.
    std::string target = dir.write("merged.csv", "old\nold\nold\n");
    concatcsv(target, {dir.write("a.csv", "n\n")});
    EXPECT_EQ(dir.read("merged.csv"), "n\n");
}

}  // namespace
}  // namespace quvenor::cleaning
