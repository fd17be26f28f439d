// How the compiled predictor finds its columns in a table as users have it: a header that names
// every column the model reads is read by name, in any order and beside other columns; a header
// that does not is read by position; a table without its header line and one of another
// separator are refused with what to do. Python's csv module reads the outputs back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/driver/driver_run.hpp"

namespace quvenor::testing::driver_e2e {
namespace {

// Writes f.csv's rows again under other headers, as Python's csv module writes them: `columns`
// names the columns of f.csv (and new ones) in their new order.
constexpr const char* kRewrite = R"PY(
import csv, sys
source, target, columns, separator = sys.argv[1:5]
rows = list(csv.reader(open(source)))
names = rows[0]
with open(target, 'w', newline='') as out:
    writer = csv.writer(out, delimiter=separator)
    for k, row in enumerate(rows):
        fields = dict(zip(names, row))
        writer.writerow([fields.get(c, 'x%d' % k if k else c) for c in columns.split(',')] if columns else row)
)PY";

// Writes f.csv's columns a, b and c under the header line argv[3] as a writer of a decimal comma
// does: ';' between fields, a, b and c divided by 4 ("9,25;1;4,75").
constexpr const char* kDecimalCommas = R"PY(
import csv, sys
source, target, header = sys.argv[1:4]
rows = list(csv.DictReader(open(source)))
with open(target, 'w') as out:
    out.write(header + '\n')
    for row in rows:
        out.write(';'.join(('%g' % (int(row[c]) / 4)).replace('.', ',') for c in 'abc') + '\n')
)PY";

// The last field of each record of a program's output, the header's left out.
constexpr const char* kPredictions = R"PY(
import csv, sys
print(' '.join(row[-1] for row in list(csv.reader(open(sys.argv[1])))[1:]), end='')
)PY";

TEST(DriverE2ePredictorColumns, AHeaderThatNamesTheModelsColumnsIsReadByName) {
    Sandbox box;
    box.write("f.csv", f_csv());
    box.write("u.csv", f_csv_unlabelled());
    const RunResult compiled = box.run({"f.csv", "-target", "T", "-y"});
    ASSERT_EQ(compiled.status, 0) << compiled.out << compiled.err;
    const auto rewrite = [&](const std::string& target, const std::string& columns, const std::string& separator = ",") {
        const RunResult r = box.python({"-c", kRewrite, "f.csv", target, columns, separator});
        ASSERT_EQ(r.status, 0) << r.err;
    };
    const auto predictions = [&](const std::string& output) {
        box.write("out.csv", output);
        return box.python({"-c", kPredictions, "out.csv"}).out;
    };
    const RunResult in_order = box.python({"a.py", "u.csv"});
    ASSERT_EQ(in_order.status, 0) << in_order.err;
    const std::string expected = predictions(in_order.out);
    const RunResult own = box.python({"a.py", "f.csv", "-validate", "-json"});
    ASSERT_EQ(own.status, 0) << own.err;
    const RunResult trimmed = box.python({"a.py", "u.csv", "-trim"});
    ASSERT_EQ(trimmed.status, 0) << trimmed.err;

    // Unlabelled, in another order and beside a column the model never had: each row as it stands
    // with the prediction of its values; -trim prints the model's columns as for u.csv.
    for (const char* columns : {"c,b,a", "id,c,a,b,note"}) {
        SCOPED_TRACE(columns);
        rewrite("moved.csv", columns);
        const RunResult moved = box.python({"a.py", "moved.csv"});
        EXPECT_EQ(moved.status, 0) << moved.out << moved.err;
        EXPECT_EQ(moved.err, "");
        EXPECT_EQ(predictions(moved.out), expected);
        EXPECT_EQ(lines_of(moved.out)[0], std::string(columns) + ",Prediction");
        const std::string first_row = lines_of(box.read("moved.csv"))[1];  // csv.writer's "\r\n" ends it
        EXPECT_EQ(lines_of(moved.out)[1], first_row.substr(0, first_row.size() - 1) + "," + lines_of(in_order.out)[1].substr(lines_of(in_order.out)[1].rfind(',') + 1));
        const RunResult moved_trim = box.python({"a.py", "moved.csv", "-trim"});
        EXPECT_EQ(moved_trim.status, 0) << moved_trim.err;
        EXPECT_EQ(moved_trim.out, trimmed.out);
    }
    // A row that fills only a column the model never had is printed with the class of a row of
    // empty fields, which the cleaning reads as zeros, and every other row keeps its own.
    box.write("zeros.csv", "a,b,c\n0,0,0\n");
    const RunResult zeros = box.python({"a.py", "zeros.csv"});
    ASSERT_EQ(zeros.status, 0) << zeros.err;
    rewrite("moved.csv", "id,c,a,b,note");
    std::string moved = box.read("moved.csv");
    box.write("moved.csv", moved.insert(moved.find('\n') + 1, "only,,,,note\r\n"));
    const RunResult filled = box.python({"a.py", "moved.csv"});
    EXPECT_EQ(filled.status, 0) << filled.out << filled.err;
    EXPECT_EQ(predictions(filled.out), predictions(zeros.out) + " " + expected);
    EXPECT_EQ(lines_of(filled.out)[1], "only,,,,note," + predictions(zeros.out));
    // Labelled: the validation of the rows in another order is the table's own.
    rewrite("moved.csv", "T,c,id,b,a");
    const RunResult validated = box.python({"a.py", "moved.csv", "-validate", "-json"});
    EXPECT_EQ(validated.status, 0) << validated.err;
    EXPECT_EQ(validated.out, own.out);
    // A label the training never had names the line of its first row, with the target found by
    // position or by name.
    for (const char* columns : {"", "T,c,id,b,a"}) {
        SCOPED_TRACE(columns);
        rewrite("hold.csv", columns);
        const RunResult relabelled = box.python(
            {"-c", "import sys\nlines = open('hold.csv').read().split('\\n')\n"
                   "lines[5] = lines[5].replace('yes', 'maybe').replace('no', 'maybe')\n"
                   "open('hold.csv', 'w').write('\\n'.join(lines))\n"});
        ASSERT_EQ(relabelled.status, 0) << relabelled.err;
        const RunResult unknown = box.python({"a.py", "hold.csv", "-validate"});
        EXPECT_EQ(unknown.status, 1);
        EXPECT_EQ(unknown.out, "The class label maybe at line 6 of hold.csv does not exist in the class mapping. Aborting.\n");
    }
    // A short row names its line in the input as it stands.
    box.write("short.csv", "c,b,a\n1,2,3\n4,5\n");
    const RunResult short_row = box.python({"a.py", "short.csv"});
    EXPECT_EQ(short_row.status, 1);
    EXPECT_EQ(short_row.out, "We found 2 columns but expected 3 columns at line 3 of short.csv.\n");
}

TEST(DriverE2ePredictorColumns, ATableWithoutItsHeaderOrOfAnotherSeparatorIsRefused) {
    Sandbox box;
    box.write("f.csv", f_csv());
    const RunResult compiled = box.run({"f.csv", "-target", "T", "-y"});
    ASSERT_EQ(compiled.status, 0) << compiled.out << compiled.err;
    // The rows of u.csv without their header line: with -headerless every row is predicted.
    const std::string unlabelled = f_csv_unlabelled();
    box.write("rows.csv", unlabelled.substr(unlabelled.find('\n') + 1));
    const RunResult refused = box.python({"a.py", "rows.csv"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err,
              "Error: The first line of rows.csv names none of the model's columns (a, b, c) and holds numbers where "
              "they stand: it is a row of data, not a header. Put the header line first, or pass -headerless to read "
              "it as a row.\n");
    const RunResult headerless = box.python({"a.py", "rows.csv", "-headerless"});
    EXPECT_EQ(headerless.status, 0) << headerless.err;
    EXPECT_EQ(lines_of(headerless.out).size(), 200u);
    // So too for -validate, the label among the values.
    const std::string labelled = f_csv();
    box.write("labelled.csv", labelled.substr(labelled.find('\n') + 1));
    const RunResult unlabelled_header = box.python({"a.py", "labelled.csv", "-validate"});
    EXPECT_EQ(unlabelled_header.status, 1);
    EXPECT_EQ(unlabelled_header.err,
              "Error: The first line of labelled.csv names none of the model's columns (a, b, c, T) and holds numbers "
              "where they stand: it is a row of data, not a header. Put the header line first, or pass -headerless to "
              "read it as a row.\n");

    // Written with ';' or tabs: the compiler's advice, also where decimal commas make a row of
    // several fields, as R's write.csv2 writes (names quoted) and a German spreadsheet exports.
    const std::vector<std::vector<std::string>> writers{
        {"-c", kRewrite, "f.csv", "sep.csv", "a,b,c", ";"},
        {"-c", kRewrite, "f.csv", "sep.csv", "a,b,c", "\t"},
        {"-c", kDecimalCommas, "f.csv", "sep.csv", "\"a\";\"b\";\"c\""},
        {"-c", kDecimalCommas, "f.csv", "sep.csv", "a;b;c"},
    };
    for (const auto& writer : writers) {
        SCOPED_TRACE(writer.back());
        const RunResult written = box.python(writer);
        ASSERT_EQ(written.status, 0) << written.err;
        const RunResult run = box.python({"a.py", "sep.csv"});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "We found 1 columns but expected 3 columns at line 2 of sep.csv. The table sep.csv has one "
                           "column. Its fields may be separated by ';' or tabs; quvenor reads fields separated by "
                           "commas.\n");
    }
}

}  // namespace
}  // namespace quvenor::testing::driver_e2e
