// What the compiled predictor reads: the records of the very table it was compiled from, quoted line
// breaks included, as Python's csv module reads them; a pipe or a FIFO as the same file; and a clear
// refusal of the compiler's other input forms (gzip files, web addresses), which the predictor does
// not read.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/pytext.hpp"
#include "e2e/driver/driver_run.hpp"
#include "support/python_oracle.hpp"

namespace quvenor::testing::driver_e2e {
namespace {

using core::Value;

// Written by the csv module (rows ending in "\r\n"): a free-text column whose fields hold "\n" and
// "\r\n" inside quotes and that mostly decides the label, which stands before the last column.
// notes.csv is the labelled table, notes_unlabelled.csv the same rows without the label.
constexpr const char* kWriteTables = R"PY(
import csv, random, sys
random.seed(3)
notes = [('first line\nsecond line', 'yes'), ('one\r\ntwo', 'no'), ('plain words', 'yes'),
         ('a\n\nb', 'no'), ('x\r\ny\r\nz', 'yes'), ('ends with a break\n', 'no')]
folder = sys.stdin.read()
with open(folder + '/notes.csv', 'w', newline='') as labelled, open(folder + '/notes_unlabelled.csv', 'w', newline='') as unlabelled:
    with_label, without = csv.writer(labelled), csv.writer(unlabelled)
    with_label.writerow(['a', 'note', 'T', 'b'])
    without.writerow(['a', 'note', 'b'])
    for i in range(240):
        note, label = random.choice(notes)
        a, b = random.randrange(100), round(random.random(), 3)
        if random.random() < 0.1:
            label = 'yes' if a > 50 else 'no'
        with_label.writerow([a, note, label, b])
        without.writerow([a, note, b])
)PY";

// Reads the predictions back with the csv module, a record that a bare line break inside a field
// splits joined again, so that the check holds whether the program quotes such fields or not; prints
// whether every record's fields equal those the cleaner read from the input (with universal line
// ends, as the program reads it), then the number of predictions that equal the table's labels.
constexpr const char* kCheckPredictions = R"PY(
import csv, io, sys
folder, output = sys.stdin.read().split('\0')
width = 4
records = []
for row in csv.reader(io.StringIO(output)):
    if records and len(records[-1]) < width:
        records[-1][-1] += '\n' + (row[0] if row else '')
        records[-1] += row[1:]
    else:
        records.append(row)
inputs = list(csv.reader(open(folder + '/notes_unlabelled.csv', encoding='utf-8')))
labels = [row[2] for row in list(csv.reader(open(folder + '/notes.csv', encoding='utf-8')))[1:]]
same = len(records) == len(inputs) and records[0] == inputs[0] + ['Prediction'] and all(
    record[:-1] == row for record, row in zip(records[1:], inputs[1:]))
print(same, sum(record[-1] == label for record, label in zip(records[1:], labels)))
)PY";

TEST(DriverE2ePredictorReading, QuotedLineBreaksAreReadAsTheCleanerReadsThem) {
    Sandbox box;
    quvenor::testing::python(kWriteTables, box.cwd().string());
    // With a named target the program preprocesses its input before it cleans it.
    const RunResult result = box.run({"notes.csv", "-target", "T", "-y", "-json", "r.json"});
    ASSERT_EQ(result.status, 0) << result.out << result.err;
    const Value meter = box.report()["session"]["system_meter"];
    ASSERT_EQ(meter["instance_count"], Value(240));

    const RunResult validation = box.python({"a.py", "notes.csv", "-validate", "-json"});
    ASSERT_EQ(validation.status, 0) << validation.out << validation.err;
    const Value own = core::json::parse(validation.out);
    EXPECT_EQ(own["instance_count"], meter["instance_count"]);
    EXPECT_EQ(own["number_correct"], meter["number_correct"]);

    // The rows' predictions are the validation's: as many of them equal the labels.
    const RunResult predictions = box.python({"a.py", "notes_unlabelled.csv"});
    ASSERT_EQ(predictions.status, 0) << predictions.out << predictions.err;
    EXPECT_EQ(quvenor::testing::python(kCheckPredictions, box.cwd().string() + '\0' + predictions.out),
              "True " + core::py::str(meter["number_correct"]) + "\n");
}

TEST(DriverE2ePredictorReading, GzipFilesAndWebAddressesEndWithOneLineThatNamesThem) {
    Sandbox box;
    box.write("f.csv", f_csv());
    const RunResult result = box.run({"f.csv", "-target", "T", "-y"});
    ASSERT_EQ(result.status, 0) << result.out << result.err;
    quvenor::testing::python("import gzip, sys\nd = sys.stdin.read()\n"
                             "open(d + '/f.csv.gz', 'wb').write(gzip.compress(open(d + '/f.csv', 'rb').read()))\n",
                             box.cwd().string());
    const std::string gzipped = "Error: The file f.csv.gz is compressed with gzip (it opens with the bytes 1f 8b), not a "
                                "CSV text: unpack it first, e.g. gunzip -c f.csv.gz > f.csv\n";
    const std::string address =
        " is a web address, but this predictor reads plain CSV files: download it and pass the downloaded file.\n";
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    const std::vector<Case> cases = {
        {{"a.py", "f.csv.gz"}, gzipped},
        {{"a.py", "f.csv.gz", "-validate", "-json"}, gzipped},
        {{"a.py", "http://localhost:9/f.csv"}, "Error: http://localhost:9/f.csv" + address},
        {{"a.py", "https://example.invalid/t.csv", "-validate"}, "Error: https://example.invalid/t.csv" + address},
    };
    for (const Case& c : cases) {
        const RunResult run = box.python(c.args);
        EXPECT_EQ(run.status, 1) << c.args[1];
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, c.err);
    }
}

// A table given through a pipe (/dev/stdin, bash's <(...), zcat's output) or a named FIFO, which
// give their text once, is read as the same file is read, though the program reads its input more
// than once: the same output and status, a message naming the pipe where it names the file, and
// no scratch file left behind.
TEST(DriverE2ePredictorReading, PipesAreReadAsTheSameFile) {
    Sandbox box;
    box.write("f.csv", f_csv());
    box.write("u.csv", f_csv_unlabelled());
    box.write("short.csv", "a,b,c\n1,2,3\n4,5\n");
    std::filesystem::create_directory(box.cwd() / "tmp");  // the programs' TMPDIR
    const RunResult result = box.run({"f.csv", "-target", "T", "-y"});
    ASSERT_EQ(result.status, 0) << result.out << result.err;
    quvenor::testing::python("import gzip, sys\nd = sys.stdin.read()\n"
                             "open(d + '/u.csv.gz', 'wb').write(gzip.compress(open(d + '/u.csv', 'rb').read()))\n",
                             box.cwd().string());
    struct Case {
        std::string file;     // the file whose text the pipe gives
        std::string command;  // the program given that text, {} standing for a.py's words after the input
        std::string name;     // the name the program is given for its input
    };
    const std::vector<Case> cases = {
        {"u.csv", "cat u.csv | /usr/bin/python3 a.py /dev/stdin {}", "/dev/stdin"},
        {"u.csv", "zcat u.csv.gz | /usr/bin/python3 a.py /dev/stdin {}", "/dev/stdin"},
        {"u.csv", "/usr/bin/python3 a.py <(cat u.csv) {}", "/dev/fd/"},
        {"u.csv", "mkfifo p.csv && { cat u.csv > p.csv & } && /usr/bin/python3 a.py p.csv {}; s=$?; rm p.csv; exit $s", "p.csv"},
        {"f.csv", "cat f.csv | /usr/bin/python3 a.py /dev/stdin {}", "/dev/stdin"},
        {"short.csv", "cat short.csv | /usr/bin/python3 a.py /dev/stdin {}", "/dev/stdin"},
    };
    for (const Case& c : cases) {
        for (const std::string& words : {std::string(), std::string("-validate -json"), std::string("-trim")}) {
            SCOPED_TRACE(c.command + " " + words);
            std::string command = c.command;
            command.replace(command.find("{}"), 2, words);
            const RunResult piped = box.run_program({"/bin/bash", "-c", "TMPDIR=$PWD/tmp " + command});
            std::vector<std::string> args = {"a.py", c.file};
            for (std::size_t at = 0; at < words.size();) {
                const std::size_t end = std::min(words.find(' ', at), words.size());
                args.push_back(words.substr(at, end - at));
                at = end + 1;
            }
            const RunResult filed = box.python(args);
            // The messages name the pipe (bash's /dev/fd/63 by its folder) where they name the file.
            const auto named = [&](std::string text) {
                for (std::size_t at = text.find(c.name); at != std::string::npos; at = text.find(c.name, at)) {
                    const std::size_t end = c.name.ends_with('/')
                                                ? text.find_first_not_of("0123456789", at + c.name.size())
                                                : at + c.name.size();
                    text.replace(at, end - at, c.file);
                }
                return text;
            };
            EXPECT_EQ(piped.status, filed.status) << piped.err;
            EXPECT_EQ(named(piped.out), filed.out);
            EXPECT_EQ(named(piped.err), filed.err);
        }
        if (c.file == "short.csv") {
            EXPECT_EQ(box.python({"a.py", "short.csv"}).out, "We found 2 columns but expected 3 columns at line 3 of short.csv.\n");
        }
    }
    EXPECT_TRUE(std::filesystem::is_empty(box.cwd() / "tmp"));
}

}  // namespace
}  // namespace quvenor::testing::driver_e2e
