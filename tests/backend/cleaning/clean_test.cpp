// The cleaner against a short python3 reference built on its csv module, float(), repr() and
// zlib.crc32: the cleaned table byte for byte, the result member for member, failures by kind
// and text.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "backend/cleaning/cleaner.hpp"
#include "core/csv.hpp"
#include "core/errors.hpp"
#include "core/json.hpp"
#include "support/python_oracle.hpp"
#include "support/temp_dir.hpp"

namespace quvenor::cleaning {
namespace {

// Takes the arguments as JSON on stdin and prints the result as JSON or the exception as its type
// and message. A field float() accepts becomes its repr; other text loses quotes, commas and
// parentheses and becomes its CRC-32 in decimal. Labels are numbered in order of first appearance
// once ignored ones are skipped, though all_classes keeps those. The output is opened only after
// the last row is read, so a failing row leaves no file. open() without a newline argument turns
// CRLF and a lone CR into LF, even inside quoted fields.
const char* kReference = R"(
import csv, json, sys, zlib

def convert_field(f):
    try:
        return repr(float(f))
    except Exception:
        text = f.replace('"', '').replace(',', '').replace('(', '').replace(')', '')
        return str(zlib.crc32(text.encode('utf-8')) % 4294967296)

def clean(inputfile, outputfile, target, headerless, ignorecolumns, ignorelabels):
    with open(inputfile, encoding='utf-8-sig') as f:
        header = next(csv.reader(f))
    if headerless:
        header = [str(i) for i in range(len(header))]
    tc = len(header) - 1 if target == '' else header.index(target)
    if ignorecolumns:
        if headerless:
            ignored = [int(x) for x in ignorecolumns]
        else:
            ignored = [header.index(x) for x in ignorecolumns]
        if tc in ignored:
            raise ValueError('The target column %d is among those columns being ignored.' % tc)
        keep = [i for i in range(len(header)) if i not in ignored and i != tc]
    else:
        keep = [i for i in range(len(header)) if i != tc]
    if headerless:
        names = [str(j) for j in range(len(keep))] + ['target']
    else:
        names = [header[i] for i in keep] + [header[tc]]
    mapping, counts, all_classes, n, lines = {}, {}, [], 0, []
    with open(inputfile, encoding='utf-8-sig') as f:
        reader = csv.reader(f)
        if not headerless:
            next(reader)
        needed = max(keep + [tc]) + 1
        while True:
            start = reader.line_num + 1
            row = next(reader, None)
            if row is None:
                break
            if not any(row):
                continue
            if len(row) < needed:
                raise IndexError('line %d has %d field%s, %s has %d.' % (
                    start, len(row), '' if len(row) == 1 else 's',
                    'the first row' if headerless else 'the header', len(header)))
            label = row[tc]
            if label not in all_classes:
                all_classes.append(label)
            if label in ignorelabels:
                continue
            if label not in mapping:
                mapping[label] = len(mapping)
            counts[label] = counts.get(label, 0) + 1
            lines.append(''.join(convert_field(row[i]) + ',' for i in keep) + str(mapping[label]) + '\n')
            n += 1
    with open(outputfile, 'w', encoding='utf-8') as out:
        out.write(''.join(lines))
    return {'n_classes': len(mapping), 'n_instances': n, 'n_attrs': len(keep), 'mapping': mapping,
            'processed_header': names, 'map_processed_indices_to_originals': keep + [tc],
            'all_classes': all_classes, 'class_counts': counts}

a = json.load(sys.stdin)
try:
    print(json.dumps(clean(a['input'], a['output'], a['target'], a['headerless'],
                           a['ignorecolumns'], a['ignorelabels'])))
except Exception as e:
    print(type(e).__name__ + (': ' + str(e) if str(e) else ''))
)";

// The defaults mean a header line, the last column as target and nothing ignored. For a headerless
// table the columns are named "0", "1" and so on: target is matched against these as text, so "02"
// names no column, while the entries of ignorecolumns go through int().
struct Options {
    std::string target;
    bool headerless = false;
    std::vector<std::string> ignorecolumns;
    std::vector<std::string> ignorelabels;
};

core::Value texts(const std::vector<std::string>& items) {
    // Each string becomes one element; an empty vector gives an empty list, which the reference
    // takes as nothing ignored.
    return core::Value(core::List(items.begin(), items.end()));
}

// Cleans `table` here and in the reference; both outcomes and both cleaned tables must agree.
void expect_like_python(const std::string& table, const Options& o) {
    // A fresh directory for each call, so an out.csv found afterwards can only come from this call
    // of clean.
    testing::TempDir dir;
    std::string input = dir.write("in.csv", table);
    // The keys must be those the reference looks up. It writes to expected.csv, beside the
    // cleaner's out.csv, from the same input file.
    core::Value args = core::Value::dict({{"input", input},
                                          {"output", dir.file("expected.csv")},
                                          {"target", o.target},
                                          {"headerless", o.headerless},
                                          {"ignorecolumns", texts(o.ignorecolumns)},
                                          {"ignorelabels", texts(o.ignorelabels)}});
    std::string expected = testing::python(kReference, core::json::dumps(args));
    std::string actual;
    try {
        // The result is compared as dumped text, so the order of members and of labels in the
        // mappings must agree as well as their values.
        actual = core::json::dumps(as_value(clean(input, dir.file("out.csv"), o.target, o.headerless,
                                                  o.ignorecolumns, o.ignorelabels)));
    } catch (const core::Error& e) {
        actual = e.kind() + (std::string(e.what()).empty() ? "" : ": " + std::string(e.what()));
    }
    // print() ends its output with a line break, which dumps() does not add. ASSERT leaves the
    // function here on a mismatch, so the files are compared only when the outcomes agree.
    ASSERT_EQ(actual + "\n", expected) << "target " << o.target;
    // A result is a JSON object and starts with a brace, while a failure starts with the name of
    // an exception type.
    if (expected.starts_with("{")) {
        EXPECT_EQ(dir.read("out.csv"), dir.read("expected.csv"));
    } else {
        EXPECT_FALSE(std::filesystem::exists(dir.file("out.csv"))) << "a failed call left a file";
    }
}

// Raw CSV texts of awkward attribute fields: numbers at every edge of float(), texts to hash,
// quoting with commas, quotes and line breaks of all three kinds.
const std::vector<std::string> kFields = {
    "1", " 2 ", "+3", "-0", "2.50", ".5", "007", "1e2", "2e16", "1.25e16", "1e-5", "0.0001", "1e15",
    "1_0", "1__0", "_1", "1e400", "-1e400", "2e-324", "-Infinity", "NaN", "-nan", "", "   ", "abc",
    "a(b)c", "\"a,b\"", "\"1,000\"", "(5)", "0x1A", "\"say \"\"hi\"\"\"", "\"two\nlines\"",
    "\"cr\r\nlf\"", "\"lone\rcr\"", "\"\"", "caf\xc3\xa9", "\xc2\xa0" "4\xe2\x80\x83",
    "\xd9\xa1\xd9\xa2", "\xef\xbc\x93.5", "\x1c" "5", "\"\"\"\"", "x\"y", "\"q\"tail", " \"lead\"",
};

// Labels that differ only by blanks, case or number form.
const std::vector<std::string> kLabels = {
    "yes", " yes", "yes ", "Yes", "1", "1.0", "01", "\"x,y\"", "\"\"", "nan", "\"multi\nline\"",
};

// A table of `rows` rows of `columns` attributes and a label column at `label_at`, with line ends
// "\n", "\r\n" and "\r" in turn and blank lines among the rows.
std::string awkward_table(int rows, int columns, int label_at, bool header, const std::string& bom) {
    const std::vector<std::string> ends = {"\n", "\r\n", "\r"};
    std::string text = bom;
    // Joins the fields as they are, without quoting, because the entries of kFields and kLabels
    // are already raw CSV text. n picks the line end, so rows 0, 1 and 2 end in LF, CRLF and CR.
    auto line = [&](const std::vector<std::string>& fields, int n) {
        for (std::size_t i = 0; i < fields.size(); ++i) text += (i ? "," : "") + fields[i];
        text += ends[static_cast<std::size_t>(n) % ends.size()];
    };
    std::vector<std::string> names;
    // The bound is inclusive: there are `columns` attributes plus the label, so columns + 1 fields
    // in a row.
    for (int j = 0; j <= columns; ++j) names.push_back(j == label_at ? "label" : "c" + std::to_string(j));
    if (header) line(names, 0);
    for (int r = 0; r < rows; ++r) {
        std::vector<std::string> fields;
        for (int j = 0; j <= columns; ++j) {
            // 7 has no common factor with the 44 texts of kFields, so each attribute column meets
            // every one of them within 44 rows; the tables of 45 and 60 rows below are long
            // enough. The 3 makes neighbouring columns differ.
            std::size_t pick = static_cast<std::size_t>(r * 7 + j * 3);
            fields.push_back(j == label_at ? kLabels[static_cast<std::size_t>(r) % kLabels.size()]
                                           : kFields[pick % kFields.size()]);
        }
        line(fields, r);
        // This holds for rows 4, 13, 22 and so on, where r % 3 is 1, so the blank lines end in
        // CRLF. They must be skipped without shifting later rows.
        if (r % 9 == 4) text += ends[static_cast<std::size_t>(r) % ends.size()];
    }
    return text;
}

TEST(CleaningClean, AwkwardTablesMatchPython) {
    const std::string table = awkward_table(60, 4, 4, true, "");
    // The ignored labels are compared with parsed fields. "nope" occurs nowhere and must do no
    // harm, " yes" drops only the label with the leading blank, and "x,y" written with its quotes
    // drops nothing, because the parsed label has lost them.
    for (const Options& o : std::vector<Options>{
             {},
             {"c1", false, {}, {}},
             {"label", false, {"c0", "c2"}, {"yes", "1.0", "nope"}},
             {"", false, {"c3"}, {" yes", "\"x,y\""}},
         }) {
        expect_like_python(table, o);
    }
    // The label in the middle, headerless, with index texts in int()'s grammar.
    const std::string headerless = awkward_table(45, 5, 2, false, "");
    // In the last entry int() reads the texts as 0, 4, 4, 10, 3, -1 and a number beyond 64 bits.
    // Repeats and numbers outside the six columns have no effect, and -1 does not count from the
    // end, so with target 2 the attributes left are columns 1 and 5.
    for (const Options& o : std::vector<Options>{
             {"", true, {}, {}},
             {"2", true, {}, {"01"}},
             {"2", true, {" 0 ", "+4", "4", "1_0", "\xd9\xa3", "-1", "99999999999999999999"}, {}},
         }) {
        expect_like_python(headerless, o);
    }
}

// A corpus of the table shapes the cleaner meets, each cleaned table byte for byte as the
// reference writes it; the last is long enough that its cleaned text spans many write blocks.
TEST(CleaningClean, CorpusOfTablesMatchesPython) {
    std::string long_table = "x,y,z,label\n";
    // Row 0 is 0.000000, 0e-20, a quoted and padded 1.5 and the label b with a CRLF. The exponents
    // run from -20 to 19, every 7th row has the quoted number, every 11th of the others a distinct
    // word, and every third row ends in CRLF.
    for (int i = 0; i < 40000; ++i) {
        long_table += std::to_string(i * 0.001) + "," + std::to_string(i) + "e" + std::to_string(i % 40 - 20) + ",";
        long_table += (i % 7 == 0 ? "\" 1.5 \"" : i % 11 == 0 ? "word" + std::to_string(i) : "+" + std::to_string(i % 97));
        long_table += i % 3 ? ",a\n" : ",b\r\n";
    }
    const struct {
        const char* name;
        std::string table;
        Options options;
    } cases[] = {
        {"plain numbers", "a,b,T\n1,2.5,x\n-3,0.125,y\n1234567890123,0.1,x\n", {}},
        {"exponents", "a,b,T\n1e5,2E-7,x\n1.5e+300,-4e-320,y\n1e16,9.999e15,x\n", {}},
        {"inf and nan spellings", "a,b,T\ninf,-Infinity,x\nNaN,-nan,y\n+INF,iNfInItY,x\nnan0,infinit,y\n", {}},
        {"leading plus", "a,b,T\n+1,+.5,x\n+-1,++2,y\n", {}},
        {"blanks", "a,b,T\n 1 ,\t2\t,x\n  ,1 2,y\n", {}},
        {"quoted numbers", "a,b,T\n\"1\",\"1,5\",x\n\"(3)\",\" 2e3 \",y\n", {}},
        {"empty cells", "a,b,T\n,,x\n1,,y\n,2,\n", {}},
        {"text cells", "a,b,T\nred,caf\xc3\xa9,x\n0x10,1_000,y\n", {}},
        {"CRLF", "a,b,T\r\n1,2,x\r\n3,4,y\r\n", {}},
        {"final line without LF", "a,b,T\n1,2,x\n3,4,y", {}},
        {"headerless", "1,2,x\n3,4,y\n5,6,x", {"", true, {}, {}}},
        {"many blocks", long_table, {}},
    };
    for (const auto& c : cases) {
        // Adds the case's name to any failure reported inside expect_like_python, whose own
        // messages give only the target.
        SCOPED_TRACE(c.name);
        expect_like_python(c.table, c.options);
    }
}

TEST(CleaningClean, EdgesOfHeaderTargetAndColumnsMatchPython) {
    struct Case {
        const char* what;
        std::string table;
        Options options;
    };
    const std::vector<Case> cases = {
        {"blank after comma in the header", "a, b,t\n1,2,x\n", {"b", false, {}, {}}},
        {"blank kept in a header name", "a, b,t\n1,2,x\n", {" b", false, {}, {}}},
        {"repeated names: first column", "x,x,t\n1,2,a\n", {"", false, {"x"}, {}}},
        {"name with a quote", "a,it's\n1,2\n", {"it's", false, {"a"}, {}}},
        {"missing ignored name", "a,b,t\n1,2,x\n", {"", false, {"B"}, {}}},
        {"byte-order mark: no part of the first name", "\xef\xbb\xbf" "a,b\n1,2\n", {"a", false, {}, {}}},
        {"byte-order mark: a quoted first name", "\xef\xbb\xbf\"a\",b,t\n1,2,x\n", {"t", false, {"a"}, {}}},
        {"byte-order mark: no part of the first field", "\xef\xbb\xbf" "1,2\n3,4\n", {"", true, {}, {}}},
        {"a second byte-order mark is text", "\xef\xbb\xbf\xef\xbb\xbf" "a,b\n1,2\n", {"b", false, {}, {}}},
        {"rows of only commas are blank", "a,b,t\n,,\n1,2,x\n,\n\"\",,\n3,,\n,,\r\n", {}},
        {"rows of only commas, headerless", ",,\n1,2,x\n,,,,\n3,4,y\n", {"", true, {}, {}}},
        {"empty first line", "\n1,2\n", {"", false, {}, {}}},
        {"empty first line, headerless", "\n1,2\n", {"", true, {}, {}}},
        {"empty file", "", {"", true, {}, {}}},
        {"header only", "a,b\n", {}},
        {"every row ignored", "a,t\n1,x\n2,x\n", {"", false, {}, {"x"}}},
        {"every attribute ignored", "a,b,t\n1,2,x\n", {"", false, {"a", "b"}, {}}},
        {"target among ignored", "a,b,c,d\n1,2,3,4\n", {"2", true, {"1", "2"}, {}}},
        {"ignored entry not an integer", "a,b,c\n1,2,3\n", {"", true, {"1", "2.0"}, {}}},
        {"headerless target text", "1,2,3\n", {"02", true, {}, {}}},
        {"row too short for the label", "a,b,t\n1,2,x\n1,2\n", {"t", false, {}, {}}},
        {"row too short for an attribute", "a,b,t\n1,2,x\n\n1\n", {"a", false, {}, {}}},
        {"row too short after a quoted line break", "a,b,t\n\"1\n2\",2,x\r\n\n3,\n", {}},
        {"row too short, headerless", "1,2,x\n1,2\n", {"", true, {}, {}}},
        {"row short of an ignored column only", "a,b,t,z\n1,2,x,0\n3,4,y\n", {"t", false, {"z"}, {}}},
        {"longer rows", "a,t\n1,x,9,9\n", {}},
        {"quoted header across lines", "\"a\nb\",t\n1,x\n", {"a\nb", false, {}, {}}},
        {"labels 10^0 apart", "a,t\n1,1\n2,1.0\n3,1e0\n4, 1\n", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        expect_like_python(c.table, c.options);
    }
}

TEST(CleaningClean, InvalidUtf8IsPlacedByByteOffset) {
    // Three ways to break the encoding: a byte that can start no character, here at offset 10
    // counted from 0, then a two-byte sequence with a wrong second byte, and last a three-byte
    // sequence cut off by the end of the file.
    expect_like_python("a,b\n1,2\nx,\xff\n", {});
    expect_like_python("a,b\n1,\xc3(\n", {});
    expect_like_python("a,b\n1,\xe2\x82", {});
}

// Where Python's csv lets the end of the file close a quoted field, taking in every row after the
// quote, the cleaner refuses the table and names the quote's line, and writes nothing.
TEST(CleaningClean, AQuoteThatNeverClosesIsRefused) {
    for (const char* text : {"a,t\n1,\"x\n2,y", "a,t\n1,x\n\"2\n3,y\n", "a,\"t\n1,x\n"}) {
        const std::string table = text;
        SCOPED_TRACE(table);
        testing::TempDir dir;
        const std::string input = dir.write("in.csv", table);
        const std::size_t quote = table.find('"');
        const auto line = 1 + std::count(table.begin(), table.begin() + static_cast<std::ptrdiff_t>(quote), '\n');
        try {
            clean(input, dir.file("out.csv"), "");
            ADD_FAILURE() << "no error";
        } catch (const core::csv::Error& e) {
            EXPECT_EQ(std::string(e.what()), "line " + std::to_string(line) + " opens a quoted field that never closes");
        }
        // The first text has its open quote in the first data row and the second only after a good
        // row, and neither may leave output behind.
        EXPECT_FALSE(std::filesystem::exists(dir.file("out.csv")));
    }
}

TEST(CleaningClean, ExistingOutputSurvivesAFailure) {
    testing::TempDir dir;
    std::string out = dir.write("out.csv", "old");
    // The first data row is good and the second lacks the column t, so the failure comes after a
    // row has already been converted. The old file must still be untouched, which rules out
    // opening the output for writing before the input has been read through.
    std::string input = dir.write("in.csv", "a,t\n1,x\n2\n");
    EXPECT_THROW(clean(input, out, "a"), core::IndexError);
    EXPECT_EQ(dir.read("out.csv"), "old");
}

TEST(CleaningClean, FlagsWithoutEffect) {
    testing::TempDir dir;
    std::string input = dir.write("in.csv", "a,b,t\n1,x,p\n2,y,q\n");
    auto plain = as_value(clean(input, dir.file("1.csv")));
    // The empty texts and lists repeat the defaults of the call above, so the two trailing flags
    // are the only difference. Both the result and the written bytes must stay the same.
    auto flagged = as_value(clean(input, dir.file("2.csv"), "", false, {}, {}, true, true));
    EXPECT_EQ(plain, flagged);
    EXPECT_EQ(dir.read("1.csv"), dir.read("2.csv"));
}

}  // namespace
}  // namespace quvenor::cleaning
