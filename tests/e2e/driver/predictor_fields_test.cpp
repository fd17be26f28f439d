// The predictor on fields as real tables write them, through the real compiler: it codes every
// field as the cleaner did, its validation of the compile's own input gives the report's figure,
// its output is CSV that Python's csv module reads back field for field, and control characters
// of class labels stay out of its source.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json.hpp"
#include "e2e/driver/driver_run.hpp"
#include "support/python_oracle.hpp"

namespace quvenor::testing::driver_e2e {
namespace {

using core::Value;

// A table written by Python's csv module: `rows` is a Python expression of its rows, the header
// first, evaluated after the statements `prelude`.
std::string csv_table(const std::string& rows, const std::string& prelude = "") {
    return testing::python("import csv, io, random, sys\nrandom.seed(7)\n" + prelude + "out = io.StringIO()\n" +
                           "csv.writer(out, lineterminator='\\n').writerows(" + rows + ")\nsys.stdout.write(out.getvalue())\n");
}

struct Table {
    const char* name;
    std::string target;
    std::string rows;  // a Python expression of the rows, header first
};

TEST(DriverE2ePredictorFields, ValidatingTheCompilesOwnInputGivesTheReportsFigure) {
    const std::vector<Table> tables = {
        // Amounts as spreadsheets write them: "1,169" is no number, so the cleaner hashes it.
        {"amounts", "T",
         "[['amount', 'age', 'T']] + [['{:,}'.format(a), g, 'good' if (a < 6000) != (g < 30) else 'bad'] "
         "for a, g in [(random.randint(250, 18000), random.randint(19, 75)) for _ in range(300)]]"},
        // Negatives in parentheses.
        {"parentheses", "T",
         "[['balance', 'n', 'T']] + [['({})'.format(-b) if b < 0 else str(b), n, 'up' if b > n else 'down'] "
         "for b, n in [(random.randint(-60, 60), random.randint(0, 9)) for _ in range(300)]]"},
        // Commas, quotes and line breaks in the header, the attributes and the labels.
        {"texts", "class, \"kind\"",
         "[['RI, index', '\"quoted\" name', 'class, \"kind\"']] + [[a, 'O\\'Brien, Mr. \"Jack\" ({})'.format(a % 5), "
         "['say \"hi\", (you)', 'plain', 'two\\nlines'][a % 3]] for a in [random.randint(0, 99) for _ in range(150)]]"},
        // Control characters in the labels.
        {"controls", "T",
         "[['a', 'b', 'T']] + [[a, a % 7, ['nul\\x00here', 'bell\\x07 and\\ttab'][a % 2]] "
         "for a in [random.randint(0, 99) for _ in range(60)]]"},
    };
    for (const Table& t : tables) {
        SCOPED_TRACE(t.name);
        Sandbox box;
        box.write("in.csv", csv_table(t.rows));
        const RunResult result = box.run({"in.csv", "-target", t.target, "-y", "-json", "r.json"});
        EXPECT_EQ(result.status, 0) << result.out << result.err;
        if (result.status != 0) continue;
        const Value report = box.report();
        const Value& meter = report["session"]["system_meter"];

        // The program is source Python compiles, without raw control bytes but LF and the ESC of
        // the report's bold markup.
        EXPECT_EQ(box.python({"-c",
                              "import re, sys\ntext = open('a.py', encoding='utf-8').read()\n"
                              "compile(text, 'a.py', 'exec')\nprint(re.findall('[\\x00-\\x09\\x0b-\\x1a\\x1c-\\x1f\\x7f]', text))"})
                      .out,
                  "[]\n");

        const RunResult validation = box.python({"a.py", "in.csv", "-validate", "-json"});
        EXPECT_EQ(validation.status, 0) << validation.out << validation.err;
        if (validation.status == 0) {
            const Value own = core::json::parse(validation.out);
            EXPECT_EQ(own["number_correct"].as_int(), meter["number_correct"].as_int());
            EXPECT_EQ(own["instance_count"].as_int(), meter["instance_count"].as_int());
        }

        // Predictions: every field of the input, header included, comes back as it was, followed
        // by a label of the training table.
        const RunResult check = box.python({"-c", R"(
import csv, subprocess, sys
with open('in.csv', newline='', encoding='utf-8') as f:
    rows = list(csv.reader(f))
target = rows[0].index(sys.argv[1])
rows = [row[:target] + row[target + 1:] for row in rows]
labels = set(row[target] for row in list(csv.reader(open('in.csv', newline='', encoding='utf-8')))[1:])
with open('u.csv', 'w', newline='', encoding='utf-8') as f:
    csv.writer(f, lineterminator='\n').writerows(rows)
out = subprocess.run([sys.executable, 'a.py', 'u.csv'], stdout=subprocess.PIPE, check=True).stdout.decode('utf-8')
got = list(csv.reader(out.splitlines(keepends=True)))
print(len(got) == len(rows), got[0] == rows[0] + ['Prediction'],
      all(g[:-1] == r and g[-1] in labels for g, r in zip(got[1:], rows[1:])))
)", t.target});
        EXPECT_EQ(check.out, "True True True\n") << check.err;
    }
}

// Field texts around the number grammar of the cleaner: blanks, signs, points, exponents, the
// words for infinity, underscores, other scripts' digits and blanks, parentheses, thousands
// commas, quotes, the empty field and texts that are no number. (A NaN the cleaner keeps, and
// the predictor refuses with its own message.)
const char* const kFieldTexts = R"([
    '1', ' 2 ', '\t3\t', '+3', '-0', '2.50', '.5', '5.', '007', '1e2', '1E+2', '2e16', '1e-5', '-1.25e-3',
    '1_0', '1_0.5_0', '1e1_0', '1__0', '_1', '1_', '1._5', '1e400', '-1e400', '1e-400', '123456789012345678901234567890',
    'inf', '-Infinity', '+INF', 'iNfInItY', 'infinit', '1,000', '1,169', '(5)', '(-5)', '-(5)', '"5"', '5"',
    '(1,2)', '1.5)', '', '   ', '\u00a012\u2003', '\u0661\u0662', '\uff11\uff12', '\x1c1', '0x1A', '1/2', 'True',
    '1e', 'e5', '.', '+', '--1', 'nan(1)', 'caf\u00e9', 'a(b)c', 'a,b', '1 000', '12a'])";

TEST(DriverE2ePredictorFields, CodesEveryFieldTextAsTheCleanerDid) {
    Sandbox box;
    const std::string fields = std::string("fields = ") + kFieldTexts + "\n";
    box.write("fields.csv", csv_table("[['x', 'T']] + [[x, ['no', 'yes'][k % 2]] for k, x in enumerate(fields)]", fields));
    const RunResult cleaned = box.run({"fields.csv", "-target", "T", "-y", "-cleanonly"});
    ASSERT_EQ(cleaned.status, 0) << cleaned.out << cleaned.err;
    std::string cleaner;
    for (const std::string& name : box.files())
        if (name.starts_with("clean") && name.ends_with(".csv")) cleaner = name;
    ASSERT_FALSE(cleaner.empty());
    box.write("plain.csv", "x,T\n1,no\n2,yes\n3,no\n4,yes\n5,no\n6,yes\n7,no\n8,yes\n");
    const RunResult compiled = box.run({"plain.csv", "-target", "T", "-y"});
    ASSERT_EQ(compiled.status, 0) << compiled.out << compiled.err;

    // The predictor codes each field three ways: alone in a table (a table without quotes is read
    // in bulk), with all the others, and in memory; each code must be the cleaner's.
    const RunResult check = box.python({"-c", fields + R"(
import csv, importlib.util, sys
spec = importlib.util.spec_from_file_location('p', 'a.py')
p = importlib.util.module_from_spec(spec)
spec.loader.exec_module(p)

def coded(rows):
    # The attribute codes of a labelled table, as the program's command line cleans it.
    with open('t.csv', 'w', newline='', encoding='utf-8') as f:
        csv.writer(f, lineterminator='\n').writerows([['x', 'T']] + rows)
    getattr(p, '__preprocess')('t.csv', 'pre.csv', False, False, target_column=p.target_column,
                               ignorecolumns=p.ignore_idxs, ignorelabels=p.ignorelabels, trim=True)
    list(getattr(p, '__clean')('pre.csv', 'out.csv', False, False, trim=True))
    return [float(line.split(',')[0]) for line in open('out.csv').read().splitlines()]

cleaner = [float(line.split(',')[0]) for line in open(sys.argv[1]).read().splitlines()]
together = coded([[x, ['no', 'yes'][k % 2]] for k, x in enumerate(fields)])
in_memory = getattr(p, '__preprocess_and_clean_in_memory')([[x] for x in fields])[:, 0].tolist()
for k, x in enumerate(fields):
    alone = coded([[x, 'no'], ['1', 'yes']])[0]
    if not cleaner[k] == alone == together[k] == in_memory[k]:
        print(repr(x), cleaner[k], alone, together[k], in_memory[k])
print(len(cleaner), len(fields))
)", cleaner});
    EXPECT_EQ(check.out, "59 59\n") << check.err;
}

}  // namespace
}  // namespace quvenor::testing::driver_e2e
