#include "core/csv.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cmath>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "core/errors.hpp"
#include "support/processors.hpp"
#include "support/python_oracle.hpp"
#include "support/temp_dir.hpp"

namespace quvenor::core::csv {
namespace {

using testing::python;
using testing::TempDir;

constexpr std::size_t kMiB = std::size_t{1} << 20;

std::string hex(std::string_view bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (const unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::string failure(const core::Error& e) { return "!" + e.kind() + ":" + e.what(); }

// Long encodings are compared by CRC-32 and length, as the oracle prints them.
std::string digest(const std::string& text) {
    if (text.size() <= 65536) return text;
    const auto crc = crc32(0, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size()));
    return "crc:" + std::to_string(crc) + ":" + std::to_string(text.size());
}

// `n` bytes of short fields: 'a' but for a ',' in every 1024th place.
std::string filler(std::size_t n) {
    std::string text(n, 'a');
    for (std::size_t i = 1023; i < n; i += 1024) text[i] = ',';
    return text;
}

// Rows joined by ';', each its first line and ':', then its fields joined by ',', each field 'x'
// and its bytes in hex (so [] and [""] differ).
std::string encode_rows(Reader reader) {
    std::string out;
    try {
        std::vector<std::string> row;
        bool first = true;
        while (reader.next(row)) {
            if (!first) out += ';';
            first = false;
            out += std::to_string(reader.line()) + ":";
            for (std::size_t i = 0; i < row.size(); ++i) out += (i ? ",x" : "x") + hex(row[i]);
        }
    } catch (const core::Error& e) {
        return failure(e);
    }
    return digest(out);
}

// csv.reader with its default field limit on a file read with the codec utf-8-sig; each row's
// first line is the one after the lines read before it.
const char* const kCsvOracle = R"(
import csv, sys, zlib
def encode(path):
    try:
        with open(path, encoding='utf-8-sig') as f:
            reader = csv.reader(f)
            rows = []
            while True:
                start = reader.line_num + 1
                row = next(reader, None)
                if row is None:
                    return ';'.join(rows)
                rows.append(str(start) + ':' + ','.join('x' + v.encode('utf-8').hex() for v in row))
    except Exception as e:
        kind = '_csv.Error' if isinstance(e, csv.Error) else type(e).__name__
        return '!' + kind + ':' + str(e)
for path in sys.stdin.read().split('\n'):
    text = encode(path)
    if len(text) > 65536:
        text = 'crc:%d:%d' % (zlib.crc32(text.encode()), len(text))
    print(text)
)";

std::vector<std::string> oracle_lines(const char* script, const std::vector<std::string>& paths) {
    std::string input;
    for (const auto& p : paths) input += p + "\n";
    input.pop_back();
    const std::string out = python(script, input);
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t nl; (nl = out.find('\n', start)) != std::string::npos; start = nl + 1) {
        lines.push_back(out.substr(start, nl - start));
    }
    return lines;
}

TEST(CsvReader, MatchesPythonCsvOnTextModeFiles) {
    std::vector<std::string> cases = {
        "a,b\nc,d\n", "a,b", "a,\n", "a,", ",\n", "\n\n a , b \n", "", "\n", "\r", "\r\n",
        // line ends inside and outside quotes
        "a,\"b\r\nc\"\r\nd\re\r\r\n", "\"a\rb\"", "\"a\r\n\"\r\n", "x\r\r\ny\n",
        // quote quirks of the non-strict dialect
        "a,\"bc", "a,\"bc\n", "a,\"", "\"ab\"cd,\"x\" ,y\"z\"", "\"a\"\"b\",\"\"\"\"", "\"a\"b\"c\"",
        "\"\"\n,\n", "\"a\"\"", "a\n\"b\n\nc\"\n",
        // byte-order marks: one that opens the text is not text
        "\xef\xbb\xbf" "a,b\n", "\xef\xbb\xbf\"a\",b\n", "\xef\xbb\xbf\xef\xbb\xbfx", "a\xef\xbb\xbf", "\xef\xbb\xbf",
        "\xef\xbb", "\xef\xbb\xbf" "a\n\xff", "\xef\xbb\xbf\xc3",
        // characters that are not line ends here
        std::string("a,b\0c\n", 6), "a\x1c" "b,\xe2\x80\xa8x\x0b\x0c\xc2\x85\n",
        "\xc3\xa9,\xf0\x9f\x98\x80\n",
        // invalid UTF-8
        "a,b\n\xff\n", "ab\xc3", "ab\xe2\x82", "x\xed\xa0\x80", "x\xe0\x80\x80", "\xf4\x90\x80\x80",
        "a\xc3(", "ab\xe2\x82(", "\xc0\xaf", "ok\xed\xa0", "\xf0\x9f\x98", "\xf0\x9f(", "a\x80",
    };
    // Line ends, quoted fields and code points cut by the 1 MiB blocks of the reader.
    for (std::size_t back = 1; back <= 3; ++back) {
        const std::string fill = filler(kMiB - back);
        cases.push_back(fill + "\r\nb\n");
        cases.push_back(fill + "\rb");
        cases.push_back(filler(kMiB - back - 1001) + ",\"" + std::string(1000, 'a') + "\r\nx\"\"\"\n");
        cases.push_back(fill + "\xc3\xa9\n");
        cases.push_back(fill + "\xf0\x9f\x98\x80,\n");
        cases.push_back(fill + "\xe2\x82");
        // a new row, quoted, or a comma right at the end of a block
        cases.push_back(filler(kMiB - back - 1) + "\n\"x\"\"y\",z\n");
        cases.push_back(fill + ",b,\n");
        // a quoted field whose doubled quotes are halved on both sides of a block's end
        const std::size_t quotes = 2000 + back % 2;
        cases.push_back(filler(kMiB - back - 3 - quotes) + "\nc,\"" + std::string(quotes, '"') + "x\"y,z\nw\n");
    }
    // Fields at csv's field limit and one character over it, counted in characters: plain, quoted
    // with doubled quotes and line breaks, two-byte characters, at the end of the text; a quote
    // after the limit, and a long line whose fields are short.
    std::string two_byte;
    for (std::size_t i = 0; i < kFieldLimit; ++i) two_byte += "\xc3\xa9";
    for (const std::size_t over : {0, 1}) {
        const std::string plain(kFieldLimit + over, 'a');
        cases.push_back("x," + plain + "\ny\n");
        cases.push_back("x," + plain);
        cases.push_back("\"" + std::string(kFieldLimit - 4 + over, 'q') + "\"\"\r\n\n\"\"\",z\n");
        cases.push_back(two_byte + (over ? "e" : "") + ",\n");
        cases.push_back(std::string(kFieldLimit - 3 + over, 'a') + "\"x\"\n");
    }
    // A line of many fields, without quotes, over three blocks (and fewer than a row may have).
    std::string fields;
    while (fields.size() < 3 * kMiB) fields += "abcde,,c1";
    cases.push_back(fields + "\n" + fields);

    TempDir dir;
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < cases.size(); ++i) paths.push_back(dir.write("in" + std::to_string(i) + ".csv", cases[i]));
    const auto expected = oracle_lines(kCsvOracle, paths);
    ASSERT_EQ(expected.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const std::string shown = hex(cases[i].substr(0, 40));
        EXPECT_EQ(encode_rows(Reader::open(paths[i])), expected[i]) << "input " << shown;
        EXPECT_EQ(encode_rows(Reader::of_text(cases[i])), expected[i]) << "text input " << shown;
        EXPECT_EQ(encode_rows(Reader::open(paths[i], Reader::Decoding::whole_blocks, Reader::ReadAhead::yes)),
                  expected[i])
            << "input read ahead " << shown;
        // A reader moved after its first row goes on where it was, with the blocks read ahead.
        const auto moved_after_first_row = [&](Reader::ReadAhead ahead) {
            Reader reader = Reader::open(paths[i], Reader::Decoding::whole_blocks, ahead);
            std::vector<std::string> row;
            try {
                reader.next(row);
            } catch (const core::Error& e) {
                return failure(e);
            }
            Reader moved = std::move(reader);
            return encode_rows(std::move(moved));
        };
        EXPECT_EQ(moved_after_first_row(Reader::ReadAhead::yes), moved_after_first_row(Reader::ReadAhead::no))
            << "moved input " << shown;
    }
}

// A spreadsheet's first line "sep=," (after a byte-order mark too) is no row of a table, and the
// lines count from the file's first; any other line of that kind is a row, as is the line read
// with the mark kept.
TEST(CsvReader, ASpreadsheetsSeparatorLineIsNoRow) {
    const struct {
        std::string text;
        std::string rows;
    } cases[] = {
        {"sep=,\na,b\n1,2\n", "2:x61,x62;3:x31,x32"}, {"sep=,\r\na\r\n", "2:x61"}, {"sep=,", ""},
        {"sep=,\n", ""}, {"\xef\xbb\xbfsep=,\na\n", "2:x61"}, {"sep=;\na\n", "1:x7365703d3b;2:x61"},
        {"a\nsep=,\n", "1:x61;2:x7365703d,x"}, {"sep=,,\n", "1:x7365703d,x,x"}, {"sep=,x\n", "1:x7365703d,x78"},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(hex(c.text));
        EXPECT_EQ(encode_rows(Reader::of_text(c.text)), c.rows);
        EXPECT_EQ(encode_rows(Reader::open(dir.write("t.csv", c.text))), c.rows);
    }
    EXPECT_EQ(encode_rows(Reader::of_text("sep=,\na\n", Reader::Decoding::whole_blocks, Reader::Mark::kept)),
              "1:x7365703d,x;2:x61");
}

TEST(CsvReader, ReportsFileErrorsAndAbsoluteDecodeOffsets) {
    TempDir dir;
    try {
        Reader::open(dir.file("missing.csv"));
        FAIL() << "no error";
    } catch (const FileNotFoundError& e) {
        EXPECT_EQ(std::string(e.what()), "[Errno 2] No such file or directory: '" + dir.file("missing.csv") + "'");
    }
    EXPECT_THROW(Reader::open(dir.path().string()), IsADirectoryError);

    // Past the first block the position still counts from the start of the file (after a
    // byte-order mark), and the error names the line of the byte, line ends of every kind counted.
    std::string lines = "a\r\nb\rc\n";
    while (lines.size() < kMiB + 5) lines += filler(1000) + "\n";
    const std::uint64_t line = 4 + (lines.size() - 7) / 1001;
    for (const std::string mark : {"", "\xef\xbb\xbf"}) {
        const std::string text = mark + lines + "\xff";
        const std::string path = dir.write("flawed.csv", text);
        for (int source = 0; source < 3; ++source) {
            Reader reader = source == 0   ? Reader::of_text(text)
                            : source == 1 ? Reader::open(path)
                                          : Reader::open(path, Reader::Decoding::as_needed);
            std::vector<std::string> row;
            try {
                while (reader.next(row)) {
                }
                FAIL() << "no error";
            } catch (const DecodeError& e) {
                EXPECT_EQ(e.kind(), "UnicodeDecodeError");
                EXPECT_EQ(std::string(e.what()), "'utf-8' codec can't decode byte 0xff in position " +
                                                     std::to_string(lines.size()) + ": invalid start byte");
                EXPECT_EQ(e.line(), line);
            }
        }
    }
}

// A field over the limit is refused as soon as it grows past it: the undecodable byte a whole line
// would reach is never read, and the text read stays near the limit.
TEST(CsvReader, RefusesAnOverlongFieldBeforeItsLineEnds) {
    for (const std::string quote : {"", "\""}) {
        Reader reader = Reader::of_text("a,b\nc," + quote + std::string(4 * kMiB, 'a') + "\xff\n");
        std::vector<std::string> row;
        ASSERT_TRUE(reader.next(row));
        try {
            reader.next(row);
            FAIL() << "no error";
        } catch (const Error& e) {
            EXPECT_EQ(e.kind(), "_csv.Error");
            EXPECT_EQ(std::string(e.what()), "field larger than field limit (131072)");
        }
        EXPECT_EQ(reader.line(), 2U);
    }
}

// Rows read as Python reads them, a quoted field that the end of the text closes included; the
// reader then tells on which line its quote stands, and a field grown past the limit inside quotes
// knows that line too. A quote that closes, however late, is no fault.
TEST(CsvReader, TellsTheLineOfAQuoteThatNeverCloses) {
    const struct {
        std::string text;
        std::uint64_t line;  // 0: every quote closes
    } cases[] = {
        {"a,\"b", 1},
        {"a,b\n1,\"x\n2,y\n", 2},
        {"a\n\"p\nq\",\"r\n\ns", 3},
        {"a\n\"x\"\"y\n", 2},
        {"a\n\"x\"", 0},
        {"a\n\"x\"y,\"z\"\n\"w\"\"\"\n", 0},
        {"a\n\"x\ny\",z\n", 0},
        {"a,b\"c\n", 0},
    };
    TempDir dir;
    std::vector<std::string> paths;
    for (const auto& c : cases) paths.push_back(dir.write("in" + std::to_string(paths.size()) + ".csv", c.text));
    const auto expected = oracle_lines(kCsvOracle, paths);
    ASSERT_EQ(expected.size(), paths.size());
    for (std::size_t i = 0; i < paths.size(); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(hex(c.text));
        EXPECT_EQ(encode_rows(Reader::of_text(c.text)), expected[i]);
        Reader reader = Reader::of_text(c.text);
        std::vector<std::string> row;
        while (reader.next(row)) {
        }
        if (c.line == 0) {
            EXPECT_NO_THROW(reader.check_quotes_closed());
            continue;
        }
        try {
            reader.check_quotes_closed();
            ADD_FAILURE() << "no error";
        } catch (const Error& e) {
            EXPECT_EQ(std::string(e.what()), "line " + std::to_string(c.line) + " opens a quoted field that never closes");
            EXPECT_EQ(e.quote_line(), c.line);
        }
    }
    for (const std::string quote : {"", "\""}) {
        Reader reader = Reader::of_text("a\nb,\"c\"\nd,\n" + quote + std::string(kMiB, 'e'));
        std::vector<std::string> row;
        try {
            while (reader.next(row)) {
            }
            ADD_FAILURE() << "no error";
        } catch (const Error& e) {
            EXPECT_EQ(e.quote_line(), quote.empty() ? 0U : 4U);
        }
    }
}

// A row of as many fields as the limit is read whole; one of more fields is refused, on the line
// where it begins, whether its fields are bare, quoted or empty.
TEST(CsvReader, RefusesARowOfMoreFieldsThanTheLimit) {
    const auto fields = [](std::size_t n, const std::string& field) {
        std::string line;
        for (std::size_t i = 0; i < n; ++i) line += (i ? "," : "") + field;
        return line;
    };
    for (const std::string field : {"a", "\"a\"", ""}) {
        SCOPED_TRACE(field);
        const std::string widest = fields(kFieldCountLimit, field);
        Reader reader = Reader::of_text("a,b\n" + widest + "\n" + widest + "," + field + ",b\n");
        std::vector<std::string_view> row;
        ASSERT_TRUE(reader.next(row));
        ASSERT_TRUE(reader.next(row));
        EXPECT_EQ(row.size(), kFieldCountLimit);
        EXPECT_EQ(row.back(), field.empty() ? "" : "a");
        try {
            reader.next(row);
            FAIL() << "no error";
        } catch (const Error& e) {
            EXPECT_EQ(e.kind(), "_csv.Error");
            EXPECT_EQ(std::string(e.what()), "line 3 has more than 1048576 fields, the most a table row may have");
        }
    }
}

// Decoded as needed, the rows wholly before a flaw come out first, then the read that reaches the
// flaw fails with the same error as the whole-block read.
TEST(CsvReader, DecodesAsNeededUpToTheFlaw) {
    const std::string mib_a = filler(kMiB + 5), mib_b = filler(kMiB), short_a = filler(kMiB - 1);
    const struct {
        std::string before;  // the rows that come out
        std::string flawed;  // the rest of the text, from the row that holds the flaw
    } cases[] = {
        {"a,b\n", "\xff\n"}, {"a,b\n", "c,d\xc3(\n"}, {"a\r\nb\r", "\xff"}, {"", "\xff\n"},
        {"", "a,\"b\n\xed\xa0\x80\"\n"}, {"a\n", "b\xe2\x82"}, {mib_a + "\n", "\xff"},
        {"a\n", mib_b + "\xf0\x9f\x98"}, {short_a + "\n\xc3\xa9,x\n", "\xc3("},
    };
    TempDir dir;
    for (const auto& c : cases) {
        const std::string text = c.before + c.flawed;
        const std::string shown = hex(text.substr(0, 40));
        const std::string error = encode_rows(Reader::of_text(text));
        ASSERT_EQ(error[0], '!') << shown;

        // The text itself, and a file of it read ahead.
        const std::string path = dir.write("flawed.csv", text);
        for (bool from_file : {false, true}) {
            Reader reader = from_file ? Reader::open(path, Reader::Decoding::as_needed, Reader::ReadAhead::yes)
                                      : Reader::of_text(text, Reader::Decoding::as_needed);
            std::vector<std::string> row;
            std::string rows;
            try {
                for (bool first = true; reader.next(row); first = false) {
                    if (!first) rows += ';';
                    rows += std::to_string(reader.line()) + ":";
                    for (std::size_t i = 0; i < row.size(); ++i) rows += (i ? ",x" : "x") + hex(row[i]);
                }
                ADD_FAILURE() << "no error: " << shown;
            } catch (const core::Error& e) {
                EXPECT_EQ(failure(e), error) << shown;
            }
            EXPECT_EQ(digest(rows), encode_rows(Reader::of_text(c.before))) << shown << (from_file ? " file" : "");
        }
    }
}

TEST(CsvWriter, MatchesPythonCsvWriter) {
    const std::vector<std::vector<std::string>> rows = {
        {}, {""}, {"", ""}, {"", "x"}, {"a,b", "c\"d", "e\nf", "g\rh", " sp ", "x"}, {"\""}, {"\"\""},
        {"a b"}, {" "}, {"\t"}, {"#x"}, {std::string("a\0b", 3)}, {"\xe2\x80\xa8", "\xc3\xa9"},
        {",,"}, {"a\r\nb"}, {"1.5", "-2", "nan"},
    };
    TempDir dir;
    Writer writer(dir.file("out.csv"));
    std::string ours;
    std::string input;
    for (const auto& row : rows) {
        append_row(ours, row);
        writer.write_row(row);
        for (std::size_t i = 0; i < row.size(); ++i) input += (i ? " x" : "x") + hex(row[i]);
        input += "\n";
    }
    const std::string expected = python(R"(
import csv, io, sys
out = io.StringIO()
writer = csv.writer(out)
for line in sys.stdin.read().split('\n')[:-1]:
    writer.writerow([bytes.fromhex(f[1:]).decode() for f in line.split(' ')] if line else [])
print(out.getvalue().encode().hex())
)", input);
    EXPECT_EQ(hex(ours) + "\n", expected);
    writer.commit();
    EXPECT_EQ(dir.read("out.csv"), ours);
}

// Rows read from a text, written and read again, come back as they were, by this reader and by
// Python's csv on the file read as utf-8-sig: a first field that begins with U+FEFF is quoted,
// where csv.writer would leave it to be taken for a byte-order mark, and so is the "sep=" of a
// row "sep=", "", where csv.writer would leave the line "sep=," that this reader skips.
TEST(CsvWriter, RowsReadBackAsWritten) {
    const std::string mark = "\xEF\xBB\xBF";
    const std::vector<std::string> texts = {
        mark + mark + "\r\r1", "\"" + mark + "\"", mark + "a," + mark + "b\n", "x\n" + mark + "y,z\n",
        "a,b\n\"c,d\"\n", "\"\"\n", "\"sep=\",\n1,2\n",
    };
    // Line numbers aside: a quoted field may hold line ends that the written text has not.
    const auto rows_only = [](const std::string& encoded) {
        return std::regex_replace(encoded, std::regex("(^|;)[0-9]+:"), "$1");
    };
    TempDir dir;
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        Reader reader = Reader::of_text(texts[i]);
        std::string written;
        for (std::vector<std::string> row; reader.next(row);) append_row(written, row);
        paths.push_back(dir.write("in" + std::to_string(i) + ".csv", texts[i]));
        paths.push_back(dir.write("out" + std::to_string(i) + ".csv", written));
        EXPECT_EQ(rows_only(encode_rows(Reader::of_text(written))), rows_only(encode_rows(Reader::of_text(texts[i]))))
            << hex(texts[i]) << " written as " << hex(written);
    }
    const std::vector<std::string> python_rows = oracle_lines(kCsvOracle, paths);
    ASSERT_EQ(python_rows.size(), paths.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        EXPECT_EQ(rows_only(python_rows[2 * i + 1]), rows_only(python_rows[2 * i])) << hex(texts[i]);
    }
}

// Shape and cells: 'nan' for a NaN, otherwise the bits of the double in hex; or the failure.
std::string encode_table(const std::string& path) {
    try {
        const Table t = load_table(path);
        std::string out = std::to_string(t.rows) + "x" + std::to_string(t.cols);
        EXPECT_EQ(t.data.size(), t.rows * t.cols);
        for (const double v : t.data) {
            std::uint64_t bits;
            std::memcpy(&bits, &v, sizeof bits);
            char cell[20];
            std::snprintf(cell, sizeof cell, "%016llx", static_cast<unsigned long long>(bits));
            out += std::isnan(v) ? std::string(" nan") : std::string(" ") + cell;
        }
        return out;
    } catch (const core::Error& e) {
        return failure(e);
    }
}

const char* const kLoadtxtOracle = R"(
import math, struct, sys, warnings
import numpy as np
warnings.simplefilter('ignore')
def encode(path):
    try:
        a = np.loadtxt(path, delimiter=',', ndmin=2)
    except Exception as e:
        return '!' + type(e).__name__ + ':' + str(e)
    cells = ['nan' if math.isnan(v) else struct.pack('>d', v).hex() for v in a.ravel().tolist()]
    return ' '.join(['%dx%d' % a.shape] + cells)
for path in sys.stdin.read().split('\n'):
    print(encode(path))
)";

TEST(CsvTable, MatchesNumpyLoadtxt) {
    const std::vector<std::string> cases = {
        "1,2\n3,4\n", "1,2\r3,4\r\n5,6", "1,2\r\r3,4\r", "\n\n1,2\n\n3,4\n", " 1 ,\t2 \n", "5", "5\n6\n",
        "1,2", "", "\n", "#only\n", "1,2 # note\n#x\n3,4\n", "1,2#,3\n",
        "nan,-inf,Infinity,+1e5,.5,5.,-0,-NaN,iNfInItY,0000012.5000\n",
        "1e400,-1e400,1e-400,5e-324,2.2250738585072011e-308,1.7976931348623159e308,0.1\n",
        "1,2\xc2\xa0\n\xe2\x80\x83 3,4\n", "-.5,-5.,1E+3,+.5e-3,1.e5,1e00005\n",
        "9007199254740993,9007199254740992,123456789.123456789e-10,0.1e-22,1e22,1e23,4.9e-324\n",
        // failures
        "1,2\n3,x\n", "1,2\n3\n", "1,2\n3,4,5\n", "1,2\n\n  \n3,4\n", "1,2\n3, x \n", "1,\n", ",\n",
        "1,2,\n", "1,,3\n", "1,2,#3\n", "   #only\n1", "1,2\n3,4\n5", "\xef\xbb\xbf" "1,2\n", "1_000,2\n",
        "0x10\n", "1e,3\n", "e5\n", "--1\n", "infinit\n", "nan(1)\n", "1 2,3\n", "\"1\",2\n", "\xd9\xa1\n",
        "1,2\n3,\xc3\xa9\n", "1,2,3\n4,x,6,7\n", "1\n \n", std::string("1,2\n\0\n", 6),
        std::string("1\0" "2,3\n", 6), "1,2\n3,4\n\xff", "#\xff\n1,2", "1,2\n\xc3",
    };
    TempDir dir;
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < cases.size(); ++i) paths.push_back(dir.write("t" + std::to_string(i) + ".csv", cases[i]));
    const auto expected = oracle_lines(kLoadtxtOracle, paths);
    ASSERT_EQ(expected.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(encode_table(paths[i]), expected[i]) << "input " << hex(cases[i]);
    }
}

// A generated table of a few MiB (lines cut by the reader's blocks) read and saved again: every
// cell must come out as Python's repr of the float numpy reads.
TEST(CsvTable, LargeTableRoundTripsThroughNumpy) {
    TempDir dir;
    const std::string path = dir.file("big.csv");
    const std::string expected = python(R"(
import sys
import numpy as np
rng = np.random.RandomState(0)
rows = 60000
cols = [np.round(rng.random_sample(rows), 6), rng.randint(0, 100, rows).astype(float),
        rng.random_sample(rows) * 1e-4, rng.standard_normal(rows) * 1e17, rng.randint(0, 2**32, rows).astype(float),
        np.array([float('%.*fe%d' % (int(k), x, int(e))) for k, x, e in
                  zip(rng.randint(0, 16, rows), rng.random_sample(rows) * 10, rng.randint(-30, 30, rows))]),
        rng.randint(0, 5, rows).astype(float)]
table = np.column_stack(cols)
table[7, 1] = np.nan; table[8, 2] = np.inf; table[9, 3] = -0.0; table[10, 0] = 1e16; table[11, 0] = 1e-5
ends = ['\n', '\r\n', '\r']
with open(sys.stdin.readline().strip(), 'w', newline='') as f:
    for i, row in enumerate(table):
        f.write(','.join(repr(float(v)) if i % 3 else ('%.17g' % v) for v in row) + ends[i % 3])
a = np.loadtxt(f.name, delimiter=',', ndmin=2)
sys.stdout.write(''.join(','.join(repr(float(v)) for v in row) + '\n' for row in a))
)", path + "\n");
    const Table table = load_table(path);
    EXPECT_EQ(table.rows, 60000u);
    EXPECT_EQ(table.cols, 7u);
    save_table(dir.file("copy.csv"), table);
    const std::string ours = dir.read("copy.csv");
    EXPECT_TRUE(ours == expected) << "first lines differ:\n" << ours.substr(0, 300) << "\nvs\n" << expected.substr(0, 300);
}

// A table of many pieces, read side by side on all processors: what one processor reads, the
// same cells or the same failure, whether a piece holds a blank line, a comment, a bad cell or a
// row of another width, however far into the table.
TEST(CsvTable, ReadOnAllProcessorsAsOnOne) {
    std::string rows;
    for (int i = 0; rows.size() < (std::size_t{12} << 20); ++i)
        rows += std::to_string(i) + "," + std::to_string(i % 7) + ".25,-" + std::to_string(i % 3) + "e-5\n";
    const std::size_t late = rows.size() - 1000;
    const std::size_t cut = rows.find('\n', late) + 1;
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"plain", rows},
        {"no last line end", rows + "1,2,3"},
        {"blank lines and comments", "# head\n" + rows.substr(0, cut) + "\n  \n# note\n" + rows.substr(cut)},
        {"a bad cell late", rows.substr(0, cut) + "1,x,3\n" + rows.substr(cut)},
        {"a row of another width late", rows.substr(0, cut) + "1,2\n" + rows.substr(cut)},
        {"a bad first row", "1,y,3\n" + rows},
    };
    TempDir dir;
    for (const auto& [what, text] : cases) {
        SCOPED_TRACE(what);
        const std::string path = dir.write("t.csv", text);
        std::string one, all;
        quvenor::testing::on_processors(1, [&] { one = encode_table(path); });
        quvenor::testing::on_processors(0, [&] { all = encode_table(path); });
        EXPECT_EQ(all, one);
    }
}

}  // namespace
}  // namespace quvenor::core::csv
