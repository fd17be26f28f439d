// Tables as spreadsheets and other programs write them, through the real compiler and the
// predictor it writes: a byte-order mark, rows of only commas, empty labels, short rows, bytes that
// are not UTF-8 and overlong fields. Python's csv module is the oracle of what a row and a field are.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/files.hpp"
#include "core/json.hpp"
#include "core/pytext.hpp"
#include "e2e/driver/driver_run.hpp"
#include "support/paths.hpp"

namespace quvenor::testing::driver_e2e {
namespace {

using core::Value;

const std::string kMark = "\xef\xbb\xbf";

// 90 penguins of three species, set by a; `row` lays out one row from its id, a, b and label.
template <typename Row>
std::string penguins(const std::string& header, Row row) {
    std::string text = header + "\n";
    for (int i = 0; i < 90; ++i) {
        const int a = (i * 37) % 90, b = (i * 11) % 7;
        const char* label = a < 30 ? "Adelie" : a < 60 ? "Gentoo" : "Chinstrap";
        text += row(i, std::to_string(a), std::to_string(b), label) + "\n";
    }
    return text;
}

// What Python's csv module makes of a table: its data rows that hold a field that is not empty,
// and of those the rows whose label (the last field) is empty.
struct Counted {
    long rows = 0;
    long empty_labels = 0;
};
Counted python_count(const Sandbox& box, const std::string& table) {
    const RunResult counted = box.python(
        {"-c",
         "import csv, sys\n"
         "rows = [r for r in list(csv.reader(open(sys.argv[1], encoding='utf-8-sig')))[1:] if any(r)]\n"
         "print(len(rows), sum(1 for r in rows if r[-1] == ''))\n",
         table});
    EXPECT_EQ(counted.status, 0) << counted.err;
    Counted c;
    std::sscanf(counted.out.c_str(), "%ld %ld", &c.rows, &c.empty_labels);
    return c;
}

Value validation(const Sandbox& box, const std::string& table) {
    const RunResult run = box.python({"a.py", table, "-validate", "-json"});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    return run.status == 0 ? core::json::parse(run.out) : Value();
}

std::string keys(const Value& mapping) {
    Value names = Value::list();
    for (const auto& [key, id] : mapping.as_dict()) names.append(key);
    return core::py::repr(names);
}

// The same table with and without a byte-order mark compiles to the same cleaned table and figures,
// and its predictor reads both alike: with the target first, with the first column ignored, and
// with a quoted first name.
TEST(DriverE2eSpreadsheetTables, AByteOrderMarkIsNoPartOfTheFirstName) {
    const struct Case {
        const char* name;
        std::string table;
        std::string unlabelled;
        std::vector<std::string> args;
    } cases[] = {
        {"target first",
         penguins("species,a,b", [](int, auto a, auto b, std::string l) { return l + "," + a + "," + b; }),
         penguins("a,b", [](int, auto a, auto b, auto) { return a + "," + b; }),
         {"-target", "species"}},
        {"first column ignored",
         penguins("id,a,b,species",
                  [](int i, auto a, auto b, std::string l) { return std::to_string(i) + "," + a + "," + b + "," + l; }),
         penguins("id,a,b", [](int i, auto a, auto b, auto) { return std::to_string(i) + "," + a + "," + b; }),
         {"-ignorecolumns", "id"}},
        {"quoted first name",
         penguins("\"studyName\",\"a\",\"b\",\"species\"",
                  [](int, auto a, auto b, std::string l) { return "\"PAL0708\"," + a + "," + b + ",\"" + l + "\""; }),
         penguins("\"studyName\",\"a\",\"b\"", [](int, auto a, auto b, auto) { return "\"PAL0708\"," + a + "," + b; }),
         {"-target", "species"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> outputs[2];
        Value sessions[2];
        for (int marked = 0; marked < 2; ++marked) {
            Sandbox box;
            const std::string mark = marked ? kMark : "";
            box.write("t.csv", mark + c.table);
            box.write("u.csv", mark + c.unlabelled);
            const RunResult run = box.run(with({"t.csv", "-y", "-json", "r.json"}, c.args));
            ASSERT_EQ(run.status, 0) << run.out << run.err;
            const Value session = box.report()["session"];
            Value kept = Value::dict({});
            for (const char* key : {"header", "processed_header", "class_mapping", "column_index_map"}) {
                kept.as_dict().set(key, session[key]);
            }
            for (const char* key : {"instance_count", "number_correct", "confusion_matrix"}) {
                kept.as_dict().set(key, session["system_meter"][key]);
            }
            Value datameter = session["datameter"];
            datameter.as_dict().erase(Value("end_time"));
            kept.as_dict().set("datameter", datameter);
            sessions[marked] = kept;
            // Its predictor on the compile's own table and on new rows.
            for (const std::vector<std::string>& args :
                 {std::vector<std::string>{"a.py", "t.csv", "-validate"}, std::vector<std::string>{"a.py", "u.csv"}}) {
                const RunResult predicted = box.python(args);
                EXPECT_EQ(predicted.status, 0) << predicted.out << predicted.err;
                outputs[marked].push_back(predicted.out);
            }
        }
        EXPECT_EQ(core::json::dumps(sessions[1]), core::json::dumps(sessions[0]));
        EXPECT_EQ(outputs[1], outputs[0]);
        EXPECT_EQ(outputs[0][1].find('\xef'), std::string::npos);
    }
}

// A spreadsheet's export that opens with "sep=," (and CRLF line ends) compiles as the table
// without that line, its predictor validates and predicts it alike, and a short row's line counts
// the "sep=," line, in both programs.
TEST(DriverE2eSpreadsheetTables, ASeparatorLineIsNoPartOfTheTable) {
    const auto crlf = [](const std::string& text) {
        std::string out;
        for (const char c : text) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
        return out;
    };
    std::string outputs[2], figures[2];
    for (int marked = 0; marked < 2; ++marked) {
        Sandbox box;
        const std::string line = marked ? "sep=,\r\n" : "";
        box.write("t.csv", line + crlf(f_csv()));
        box.write("u.csv", line + crlf(f_csv_unlabelled()));
        const RunResult run = box.run({"t.csv", "-target", "T", "-y", "-json", "r.json"});
        ASSERT_EQ(run.status, 0) << run.out << run.err;
        const Value session = box.report()["session"];
        figures[marked] = core::json::dumps(session["header"]) + core::json::dumps(session["system_meter"]["number_correct"]);
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"a.py", "t.csv", "-validate", "-json"}, std::vector<std::string>{"a.py", "u.csv"}}) {
            const RunResult predicted = box.python(args);
            EXPECT_EQ(predicted.status, 0) << predicted.out << predicted.err;
            outputs[marked] += predicted.out;
        }
        if (!marked) continue;
        box.write("short.csv", "sep=,\r\na,b,c\r\n1,2,3\r\n4,5\r\n");
        const RunResult short_row = box.python({"a.py", "short.csv"});
        EXPECT_EQ(short_row.out, "We found 2 columns but expected 3 columns at line 4 of short.csv.\n");
        box.write("short.csv", "sep=,\r\na,b,T,c\r\n1,2,no,3\r\n4,5\r\n");
        const RunResult compiled = box.run({"short.csv", "-target", "T", "-y", "-cleanonly", "-json", "r.json"});
        EXPECT_EQ(compiled.status, 50);
        EXPECT_EQ(criticals(box.report()), std::vector<std::string>{"50 Error: line 4 has 2 fields, the header has 4."});
    }
    EXPECT_EQ(figures[1], figures[0]);
    EXPECT_EQ(outputs[1], outputs[0]);
}

// Every line ending in commas (awk's print $0 ",,,", a spreadsheet's empty columns after the
// table): the unnamed empty columns at the end are no columns, so the table compiles as without
// them and its predictor reads rows with and without them alike; a field with data out there is
// still a longer row, with the warning.
TEST(DriverE2eSpreadsheetTables, EmptyUnnamedColumnsAtTheEndAreNoColumns) {
    const auto ending = [](const std::string& text, const std::string& end) {
        std::string out;
        for (const std::string& line : lines_of(text)) out += line + end + "\n";
        return out;
    };
    std::string figures[2], outputs[2];
    for (int trailing = 0; trailing < 2; ++trailing) {
        Sandbox box;
        const std::string end = trailing ? ",,," : "";
        box.write("t.csv", ending(f_csv(), end));
        box.write("u.csv", f_csv_unlabelled());
        box.write("v.csv", ending(f_csv_unlabelled(), end));
        const RunResult run = box.run({"t.csv", "-target", "T", "-y", "-json", "r.json"});
        ASSERT_EQ(run.status, 0) << run.out << run.err;
        EXPECT_EQ(run.out.find("Warning"), std::string::npos) << run.out;
        const Value session = box.report()["session"];
        figures[trailing] = core::py::repr(session["processed_header"]) + core::py::repr(session["class_mapping"]) +
                            core::json::dumps(session["system_meter"]["number_correct"]);
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"a.py", "t.csv", "-validate", "-json"}, std::vector<std::string>{"a.py", "u.csv"},
              std::vector<std::string>{"a.py", "v.csv", "-trim"}}) {
            const RunResult predicted = box.python(args);
            EXPECT_EQ(predicted.status, 0) << predicted.out << predicted.err;
            EXPECT_EQ(predicted.err, "");
            outputs[trailing] += predicted.out;
        }
        if (!trailing) continue;
        box.write("w.csv", "a,b,c,,,\n1,2,3,,,\n4,5,6,,x,\n");
        const RunResult longer = box.python({"a.py", "w.csv"});
        EXPECT_EQ(longer.status, 0) << longer.out;
        EXPECT_EQ(longer.err,
                  "Warning: 1 row of w.csv, on line 3, has more fields than the header (3): the fields after the first 3 "
                  "are left out, as quvenor leaves them out. A field that holds a comma must be enclosed in double "
                  "quotes, e.g. \"(19,39]\".\n");
    }
    EXPECT_EQ(figures[1], figures[0]);
    EXPECT_EQ(outputs[1], outputs[0]);
}

// A header whose last cell is blank over rows that fill that column (a spreadsheet's blank last
// header cell; pandas' index moved to the end), written by Python's csv module: the unnamed column
// is a column. The compiler takes it as the target when none is named, as the last column; the
// predictor reads such an input in the model's order by position, the pool of a large input too,
// and refuses one whose header moves the named columns, which neither way reads.
TEST(DriverE2eSpreadsheetTables, AnUnnamedLastColumnWithDataIsAColumn) {
    constexpr const char* kRewrite = R"PY(
import csv, sys
rows = list(csv.reader(open('f.csv')))
def write(name, header, columns, labelled=True):
    with open(name, 'w', newline='') as out:
        writer = csv.writer(out)
        writer.writerow(header)
        for row in rows[1:]:
            fields = dict(zip(rows[0], row))
            writer.writerow([fields[c] for c in columns])
write('named.csv', ['a', 'b', 'c', 'T'], 'abcT')
write('unnamed.csv', ['a', 'b', 'c', ''], 'abcT')
write('u.csv', ['a', 'b', 'c'], 'abc')
write('blank.csv', ['a', 'b', ''], 'abc')
write('moved.csv', ['b', 'a', ''], 'bac')
)PY";
    std::string figures[2];
    std::string outputs[2];
    const char* const tables[] = {"named.csv", "unnamed.csv"};
    for (int unnamed = 0; unnamed < 2; ++unnamed) {
        Sandbox box;
        box.write("f.csv", f_csv());
        ASSERT_EQ(box.python({"-c", kRewrite}).status, 0);
        const RunResult run = box.run({tables[unnamed], "-y", "-json", "r.json"});
        ASSERT_EQ(run.status, 0) << run.out << run.err;
        const Value session = box.report()["session"];
        EXPECT_EQ(session["target"].as_str(), unnamed ? "" : "T");
        figures[unnamed] = core::py::repr(session["class_mapping"]) + core::json::dumps(session["system_meter"]["number_correct"]);
        const RunResult own = box.python({"a.py", tables[unnamed], "-validate", "-json"});
        EXPECT_EQ(own.status, 0) << own.out << own.err;
        outputs[unnamed] = own.out;
        if (!unnamed) continue;
        // The blank last header cell over its column in the model's order: read by position, the
        // rows as those of the named header, and so in the pool of a large input.
        const RunResult in_order = box.python({"a.py", "u.csv"});
        ASSERT_EQ(in_order.status, 0) << in_order.err;
        box.write("pooled.py", box.read("a.py").replace(box.read("a.py").find("POOL_MIN_BYTES = 16 << 20\n"),
                                                           std::string("POOL_MIN_BYTES = 16 << 20\n").size(),
                                                           "POOL_MIN_BYTES = 0\n"));
        const std::string refusal =
            "Error: The header of moved.csv names the model's columns a, b in other places than the model's (a, b, "
            "c), but not c: its columns can be read neither by name nor by position. Name each column the model "
            "reads once in the header, or write the columns in the model's order.\n";
        for (const char* program : {"a.py", "pooled.py"}) {
            SCOPED_TRACE(program);
            const RunResult blank = box.python({program, "blank.csv"});
            EXPECT_EQ(blank.status, 0) << blank.out << blank.err;
            EXPECT_EQ(blank.err, "");
            std::string expected = in_order.out;
            expected.replace(0, expected.find('\n'), "a,b,,Prediction");
            EXPECT_EQ(blank.out, expected);
            const RunResult moved = box.python({program, "moved.csv"});
            EXPECT_EQ(moved.status, 1);
            EXPECT_EQ(moved.out, "");
            EXPECT_EQ(moved.err, refusal);
        }
    }
    EXPECT_EQ(figures[1], figures[0]);
    EXPECT_EQ(outputs[1], outputs[0]);
}

// pandas' to_csv() writes the row index first, under a name that is empty: -usecolumns without it,
// and -ignorecolumns "," (its one empty entry), leave it out of the model and of the predictor's
// reading, as a column with a name would be.
TEST(DriverE2eSpreadsheetTables, AnUnnamedIndexColumnCanBeLeftOut) {
    const std::string table = penguins(",a,b,species", [](int i, auto a, auto b, std::string l) {
        return std::to_string(i) + "," + a + "," + b + "," + l;
    });
    const std::string unlabelled =
        penguins(",a,b", [](int i, auto a, auto b, auto) { return std::to_string(i) + "," + a + "," + b; });
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-usecolumns", "a,b"}, std::vector<std::string>{"-ignorecolumns", ","}}) {
        SCOPED_TRACE(args[0]);
        Sandbox box;
        box.write("t.csv", table);
        box.write("u.csv", unlabelled);
        const RunResult run = box.run(with({"t.csv", "-y", "-json", "r.json"}, args));
        ASSERT_EQ(run.status, 0) << run.out << run.err;
        const Value session = box.report()["session"];
        EXPECT_EQ(core::py::repr(session["column_index_map"]), "[1, 2, 3]");
        EXPECT_EQ(core::py::repr(session["processed_header"]), "['a', 'b', 'species']");
        const Value own = validation(box, "t.csv");
        EXPECT_EQ(own["instance_count"], Value(90));
        EXPECT_EQ(own["number_correct"], session["system_meter"]["number_correct"]);
        const RunResult predicted = box.python({"a.py", "u.csv"});
        ASSERT_EQ(predicted.status, 0) << predicted.out << predicted.err;
        EXPECT_EQ(lines_of(predicted.out).size(), 91u);
    }
}

// Rows of only commas are blank lines to the compiler and to its predictor; rows whose label alone
// is empty form the class '' as before, with a note, and the predictor validates them against that
// class, where it refuses them when the compile had no such class.
TEST(DriverE2eSpreadsheetTables, RowsOfOnlyCommasAreBlankAndEmptyLabelsAClass) {
    // Blank rows between the data and at the end, as a spreadsheet exports them; with
    // `empty_labels`, six rows have values but no label.
    const auto table_of = [](bool empty_labels) {
        return penguins("a,b,species", [&](int i, std::string a, std::string b, std::string label) {
                   if (empty_labels && i % 15 == 4) label.clear();
                   return (i % 9 == 3 ? ",,\n" : "") + a + "," + b + "," + label;
               }) + ",,\n,,\n";
    };
    const std::string table = table_of(false), with_empty = table_of(true);

    Sandbox blank;
    blank.write("t.csv", table);
    blank.write("e.csv", with_empty);
    blank.write("u.csv", penguins("a,b", [](int i, std::string a, std::string b, auto) {
                             return (i % 9 == 3 ? ",\n" : "") + a + "," + b;
                         }) + ",\n");
    const RunResult run = blank.run({"t.csv", "-y", "-json", "r.json"});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    const Value session = blank.report()["session"];
    EXPECT_EQ(keys(session["class_mapping"]), "['Adelie', 'Gentoo', 'Chinstrap']");
    EXPECT_EQ(run.out.find("empty label"), std::string::npos);
    const Value own = validation(blank, "t.csv");
    EXPECT_EQ(own["instance_count"], session["system_meter"]["instance_count"]);
    EXPECT_EQ(own["number_correct"], session["system_meter"]["number_correct"]);
    EXPECT_EQ(own["instance_count"], Value(python_count(blank, "t.csv").rows));
    // New rows: one prediction per row that holds data.
    const RunResult predicted = blank.python({"a.py", "u.csv"});
    ASSERT_EQ(predicted.status, 0) << predicted.out << predicted.err;
    EXPECT_EQ(static_cast<long>(lines_of(predicted.out).size()), 1 + python_count(blank, "u.csv").rows);
    // Where '' is no class, an empty label still ends the predictor's validation.
    const RunResult refused = blank.python({"a.py", "e.csv", "-validate"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.out, "Empty value encountered for a class label. Aborting.\n");

    const Counted counted = python_count(blank, "e.csv");
    ASSERT_EQ(counted.empty_labels, 6);
    const struct {
        std::vector<std::string> args;
        const char* classes;
        bool noted;
    } runs[] = {
        {{}, "['Adelie', 'Gentoo', 'Chinstrap', '']", true},
        {{"-ignoreclasses", ","}, "['Adelie', 'Gentoo', 'Chinstrap']", false},
    };
    for (const auto& r : runs) {
        SCOPED_TRACE(r.classes);
        Sandbox box;
        box.write("e.csv", with_empty);
        const RunResult compiled = box.run(with({"e.csv", "-y", "-json", "r.json"}, r.args));
        ASSERT_EQ(compiled.status, 0) << compiled.out << compiled.err;
        const Value s = box.report()["session"];
        EXPECT_EQ(keys(s["class_mapping"]), r.classes);
        const std::string note = "Note: 6 rows have an empty label, the class ''. To leave them out, use "
                                 "-ignoreclasses with an empty entry, e.g. -ignoreclasses \",\".";
        EXPECT_EQ(compiled.out.find(note) != std::string::npos, r.noted) << compiled.out;
        const Value validated = validation(box, "e.csv");
        EXPECT_EQ(validated["instance_count"], s["system_meter"]["instance_count"]);
        EXPECT_EQ(validated["number_correct"], s["system_meter"]["number_correct"]);
        EXPECT_EQ(validated["instance_count"], Value(counted.rows - (r.noted ? 0 : counted.empty_labels)));
    }
}

// xls2csv quotes a sheet's texts and ends the sheet with a form feed, the last line of its output:
// no row to either program, which read the table as it is without it (the labelled one through
// Python's csv, the unlabelled one as plain lines).
TEST(DriverE2eSpreadsheetTables, TheFormFeedThatEndsASheetIsNoRow) {
    Sandbox box;
    box.write("x.csv", penguins("\"a\",\"b\",\"species\"", [](int, std::string a, std::string b, std::string label) {
                           return a + "," + b + ",\"" + label + "\"";
                       }) + "\f");
    box.write("u.csv", penguins("a,b", [](int, std::string a, std::string b, auto) { return a + "," + b; }) + "\f\n");
    const RunResult run = box.run({"x.csv", "-y", "-json", "r.json"});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    const Value session = box.report()["session"];
    EXPECT_EQ(session["datameter"]["instances"], Value(90));
    const Value own = validation(box, "x.csv");
    EXPECT_EQ(own["instance_count"], Value(90));
    EXPECT_EQ(own["number_correct"], session["system_meter"]["number_correct"]);
    const RunResult predicted = box.python({"a.py", "u.csv"});
    ASSERT_EQ(predicted.status, 0) << predicted.out << predicted.err;
    EXPECT_EQ(lines_of(predicted.out).size(), 91u);
}

// A row that ends before the target names its line (counted as an editor counts them, a quoted line
// break included) and its field count beside the header's.
TEST(DriverE2eSpreadsheetTables, AShortRowNamesItsLineAndFieldCounts) {
    std::string table = "id,note,a,T\n";
    for (int i = 0; i < 12; ++i) table += std::to_string(i) + ",\"line\nbreak\"," + std::to_string(i % 4) + (i % 2 ? ",no\n" : ",yes\n");
    table += "12,plain,3\n13,x,1,no\n";
    Sandbox box;
    box.write("in.csv", table);
    const RunResult oracle = box.python(
        {"-c",
         "import csv, sys\n"
         "reader = csv.reader(open(sys.argv[1], encoding='utf-8'))\n"
         "header = next(reader)\n"
         "while True:\n"
         "    start = reader.line_num + 1\n"
         "    row = next(reader)\n"
         "    if len(row) < len(header):\n"
         "        print('Error: line %d has %d fields, the header has %d.' % (start, len(row), len(header)), end='')\n"
         "        break\n",
         "in.csv"});
    ASSERT_EQ(oracle.status, 0) << oracle.err;
    ASSERT_EQ(oracle.out, "Error: line 26 has 3 fields, the header has 4.");
    const RunResult result = box.run({"in.csv", "-json", "r.json"});
    EXPECT_EQ(result.status, 50) << result.err;
    EXPECT_EQ(criticals(box.report()), std::vector<std::string>{"50 " + oracle.out});
}

// R's write.table(d, sep = ",", quote = FALSE, row.names = FALSE) writes the factor agecat =
// cut(age, c(17, 39, 59, 79)) unquoted, so that every row has one field more than the header. The
// compile says how many rows, from which line, and that such a field must be quoted; its program
// reads those rows as the compiler read them (the fields after the header's count left out), so
// that it validates the table as the compile did and predicts the same table without its target,
// as R writes that, with the classes the validation gives its rows.
TEST(DriverE2eSpreadsheetTables, RowsLongerThanTheHeaderAreReadAsTheCompilerReadsThem) {
    const std::string table =
        core::files::read_file(quvenor::testing::fixtures_dir() + "/tables/insurance_unquoted.csv");
    // With the target named, the program preprocesses its input before it cleans it.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, std::vector<std::string>{"-target", "smoker", "-f", "DT"}}) {
        SCOPED_TRACE(args.empty() ? "RF" : "DT, target named");
        Sandbox box;
        box.write("insurance.csv", table);
        // Python's csv: the rows longer than the header, the first one's line; the table without
        // its target column (R writes the header without it, each row without its last field).
        const RunResult counted = box.python(
            {"-c",
             "import csv\n"
             "reader = csv.reader(open('insurance.csv'))\n"
             "header = next(reader)\n"
             "longer = []\n"
             "while True:\n"
             "    line = reader.line_num + 1\n"
             "    row = next(reader, None)\n"
             "    if row is None:\n"
             "        break\n"
             "    if len(row) > len(header):\n"
             "        longer.append(line)\n"
             "lines = open('insurance.csv').read().splitlines()\n"
             "open('new.csv', 'w').write(''.join(line.rsplit(',', 1)[0] + '\\n' for line in lines))\n"
             "print(len(longer), longer[0], len(header), end='')\n"});
        ASSERT_EQ(counted.status, 0) << counted.err;
        ASSERT_EQ(counted.out, "120 2 7");
        const RunResult compiled = box.run(with({"insurance.csv", "-y", "-json", "r.json"}, args));
        ASSERT_EQ(compiled.status, 0) << compiled.out << compiled.err;
        const std::string warning =
            "Warning: 120 rows, from line 2 on, have more fields than the header (7): the fields after the first 7 "
            "are left out, here and by the predictor. A field that holds a comma must be enclosed in double quotes, "
            "e.g. \"(19,39]\".";
        EXPECT_NE(compiled.out.find("\n    " + warning + "\n"), std::string::npos) << compiled.out;
        const Value session = box.report()["session"];
        EXPECT_EQ(session["warnings"], Value(1));

        const RunResult validated = box.python({"a.py", "insurance.csv", "-validate", "-json"});
        ASSERT_EQ(validated.status, 0) << validated.out << validated.err;
        const Value own = core::json::parse(validated.out);
        EXPECT_EQ(own["instance_count"], session["system_meter"]["instance_count"]);
        EXPECT_EQ(own["number_correct"], session["system_meter"]["number_correct"]);
        EXPECT_EQ(validated.err,
                  "Warning: 120 rows of insurance.csv, from line 2 on, have more fields than the header (7): the fields "
                  "after the first 7 are left out, as quvenor leaves them out. A field that holds a comma must be "
                  "enclosed in double quotes, e.g. \"(19,39]\".\n");

        const RunResult predicted = box.python({"a.py", "new.csv"});
        ASSERT_EQ(predicted.status, 0) << predicted.out << predicted.err;
        // Each row as it stands with its prediction last; as many of them equal the label that the
        // compiler read (the 7th field of the row) as the validation counts correct.
        box.write("predicted.csv", predicted.out);
        const RunResult agreed = box.python(
            {"-c",
             "import csv\n"
             "out = list(csv.reader(open('predicted.csv')))\n"
             "rows = list(csv.reader(open('insurance.csv')))\n"
             "new = list(csv.reader(open('new.csv')))\n"
             "print(out[0] == new[0] + ['Prediction'], all(o[:-1] == n for o, n in zip(out[1:], new[1:])), len(out),\n"
             "      sum(o[-1] == r[6] for o, r in zip(out[1:], rows[1:])), end='')\n"});
        EXPECT_EQ(agreed.out, "True True 121 " + core::py::str(own["number_correct"])) << agreed.err;
    }
}

// A field of more characters than Python csv's field limit stops the run with csv's text; one of
// exactly the limit is read.
// A line of more fields than a table row may have, the header or a row, ends the run with 50 and
// the line; a row of as many fields as that is read (the fields beyond the header are ignored).
TEST(DriverE2eSpreadsheetTables, ALineOfMoreFieldsThanARowMayHaveIsRefused) {
    const std::string rows = "a,b,T\n1,2,no\n3,4,yes\n5,6,no\n7,8,yes\n";
    std::string widest = "9,9,no";  // 2^20 fields
    for (std::size_t i = 3; i < 1048576; ++i) widest += ",1";
    const std::string refused = "more than 1048576 fields, the most a table row may have";
    const struct {
        std::string table;
        int status;
        std::vector<std::string> criticals;
    } cases[] = {
        {rows + widest + "\n", 0, {}},
        {widest + ",1\n" + rows, 50, {"50 Error: line 1 has " + refused}},
        {rows + widest + ",1\n", 50, {"50 Error: line 6 has " + refused}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        Sandbox box;
        box.write("in.csv", c.table);
        const RunResult result = box.run({"in.csv", "-y", "-cleanonly", "-json", "r.json"});
        EXPECT_EQ(result.status, c.status) << result.out << result.err;
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(criticals(box.report()), c.criticals);
    }
}

TEST(DriverE2eSpreadsheetTables, AFieldOverCsvsFieldLimitIsRefused) {
    const std::string rows = "a,b,T\n1,2,no\n3,4,yes\n5,6,no\n7,8,yes\n";
    for (const std::size_t length : {std::size_t{131072}, std::size_t{131073}}) {
        SCOPED_TRACE(length);
        Sandbox box;
        // Two-byte characters: the limit counts characters, not bytes.
        std::string field;
        for (std::size_t i = 0; i < length; ++i) field += "\xc3\xa9";
        box.write("in.csv", rows + "9," + field + ",no\n");
        const RunResult oracle = box.python(
            {"-c",
             "import csv, sys\n"
             "try:\n"
             "    print(len(list(csv.reader(open(sys.argv[1], encoding='utf-8')))), end='')\n"
             "except csv.Error as e:\n"
             "    print(e, end='')\n",
             "in.csv"});
        ASSERT_EQ(oracle.status, 0) << oracle.err;
        const RunResult result = box.run({"in.csv", "-y", "-cleanonly", "-json", "r.json"});
        if (oracle.out == "6") {
            EXPECT_EQ(result.status, 0) << result.out << result.err;
        } else {
            EXPECT_EQ(oracle.out, "field larger than field limit (131072)");
            EXPECT_EQ(result.status, 50) << result.out << result.err;
            EXPECT_EQ(criticals(box.report()), std::vector<std::string>{"50 Error: " + oracle.out});
        }
    }
}

}  // namespace
}  // namespace quvenor::testing::driver_e2e
