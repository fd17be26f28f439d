// Real tables: the data sets of Debian's python3-sklearn compiled with each model kind. Each
// program must agree with its own validation, the boosted trees must validate at 80 % or more on
// iris, breast cancer and wine, and every output of the compile (the console, the run report, the
// program's syntax, its predictions and probabilities) must stay as recorded in
// tests/fixtures/recorded_outputs, times aside. QUVENOR_RECORD_OUTPUTS=1 writes the records of the
// cases that run anew. Skipped without the data folder.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "core/files.hpp"
#include "core/json.hpp"
#include "core/pytext.hpp"
#include "e2e/driver/driver_run.hpp"
#include "support/paths.hpp"
#include "support/python_oracle.hpp"
#include "support/recorded_outputs.hpp"
#include "version_info/version_info.hpp"

namespace quvenor::testing::driver_e2e {
namespace {

namespace fs = std::filesystem;
using core::Value;

struct RealTable {
    const char* name;   // the data set's name for sklearn-table; digits: its file without ".csv.gz"
    const char* model;  // "RF", "DT" or "NN"
    bool gzipped;       // digits: the package's own headerless .gz file
};

// What a compile left in its folder, as text to compare: the console with its clock lines masked,
// the run report's values one per line with its times masked, a digest of the program's syntax
// tree (its comments and layout aside), of its predictions for the table and, where it gives them,
// whether its class probabilities lie within a tolerance of the recorded ones (numpy's exp, log and
// reductions take other kernels on other processors, which move the last bits) or which entry
// moved and by how much. Written by python3 run in the compile's folder; in "record" mode it writes
// the probabilities' record first.
const char* const kRecordScript = R"PY(
import ast, hashlib, importlib.util, json, re, subprocess, sys
import numpy as np
mode, record, table, headerless, console = sys.stdin.read().split('\n', 4)
print('== console')
# The closing time lines are printed only for a run of more than three seconds, in place of an
# empty line: both forms are recorded as that empty line.
for line in console.splitlines():
    if line.startswith('Runtime Duration:'):
        print()
    elif not line.startswith('End Time:'):
        print(re.sub(r'^(Start Time:\s*).*', r'\1*', line))
print('== run report')
def flat(value, path):
    if isinstance(value, dict):
        for key, item in value.items():
            yield from flat(item, path + '/' + key)
    elif isinstance(value, list):
        for index, item in enumerate(value):
            yield from flat(item, path + '/' + str(index))
    else:
        yield path, '*' if path.endswith('_time') else json.dumps(value)
for path, text in flat(json.load(open('r.json')), ''):
    print(path, text)
def digest(data):
    return hashlib.sha256(data).hexdigest()
print('== a.py syntax', digest(ast.dump(ast.parse(open('a.py').read())).encode()))
lines = [line.split(',')[:-1] for line in open(table).read().splitlines()]
with open('unlabelled.csv', 'w') as unlabelled:
    unlabelled.writelines(','.join(line) + '\n' for line in lines)
args = [sys.executable, 'a.py', 'unlabelled.csv'] + (['-headerless'] if headerless == '1' else [])
print('== predictions', digest(subprocess.run(args, check=True, capture_output=True).stdout))
spec = importlib.util.spec_from_file_location('predictor', 'a.py')
predictor = importlib.util.module_from_spec(spec)
spec.loader.exec_module(predictor)
rows = lines[0 if headerless == '1' else 1:]
try:
    probabilities = predictor.predict(rows, remap=False, return_probabilities=True)
except SystemExit:
    print('== probabilities none')
    sys.exit()
if mode == 'record':
    np.save(record, probabilities)
recorded = np.load(record)
# Kernels of other processors move a probability by a few units in its last place; a changed leaf
# value, learning rate or class order moves it by many orders of magnitude more.
rtol, atol = 1e-10, 1e-13
print('== probabilities', probabilities.dtype, probabilities.shape, end=' ')
if recorded.shape != probabilities.shape or recorded.dtype != probabilities.dtype:
    print('differ from the record:', recorded.dtype, recorded.shape)
    sys.exit()
excess = np.abs(probabilities - recorded) - (atol + rtol * np.abs(recorded))
moved = np.argwhere(~(excess <= 0))
if moved.shape[0] == 0:
    print('as recorded within %r + %r of each value' % (atol, rtol))
else:
    worst = tuple(int(i) for i in np.unravel_index(np.nanargmax(np.where(np.isnan(excess), np.inf, excess)), excess.shape))
    print('differ from the record in %d entries, furthest at %s: %r recorded, %r now' %
          (moved.shape[0], list(worst), float(recorded[worst]), float(probabilities[worst])))
)PY";

std::string recorded_outputs(const Sandbox& box, const fs::path& probabilities_record, bool recording,
                             const std::string& table, bool headerless, const std::string& out) {
    const std::string script = "import os; os.chdir(" + core::py::repr_str(box.cwd().string()) + ")\n" + kRecordScript;
    return quvenor::testing::python(script, std::string(recording ? "record" : "compare") + "\n" +
                                                probabilities_record.string() + "\n" + table + "\n" +
                                                (headerless ? "1" : "0") + "\n" + out);
}

// The outputs with the running version as @VERSION@: it follows the checkout's branch and the
// builder, so a record holds it so.
std::string version_masked(std::string outputs) {
    const std::string version = quvenor::version::get_version();
    for (auto at = outputs.find(version); at != std::string::npos; at = outputs.find(version, at))
        outputs.replace(at, version.size(), "@VERSION@");
    return outputs;
}

// Compares a compile's outputs with its record, or writes the record when asked to: `name`.txt,
// and `name`.probabilities.npy for a model that gives class probabilities.
void expect_recorded(const std::string& name, const Sandbox& box, const std::string& table, bool headerless,
                     const std::string& out) {
    const fs::path folder = fs::path(quvenor::testing::fixtures_dir()) / "recorded_outputs";
    const fs::path record = folder / (name + ".txt");
    const bool recording = quvenor::testing::recording_outputs();
    const std::string outputs = version_masked(
        recorded_outputs(box, folder / (name + ".probabilities.npy"), recording, table, headerless, out));
    if (recording) {
        core::files::write_file_atomic(record.string(), outputs);
        return;
    }
    ASSERT_TRUE(fs::exists(record)) << record << " is missing: QUVENOR_RECORD_OUTPUTS=1 writes it";
    EXPECT_EQ(outputs, core::files::read_file(record.string())) << name;
}

void PrintTo(const RealTable& t, std::ostream* out) { *out << t.name << " " << t.model; }

class DriverE2eRealData : public ::testing::TestWithParam<RealTable> {};

TEST_P(DriverE2eRealData, CompilesAProgramThatAgreesWithItsValidation) {
    const RealTable& t = GetParam();
    const fs::path data = QUVENOR_SKLEARN_DATA;
    if (!fs::is_directory(data)) {
        GTEST_SKIP() << "no python3-sklearn data folder at " << data;
    }

    Sandbox box;
    std::string table;
    std::vector<std::string> args;
    if (t.gzipped) {
        table = std::string(t.name) + ".csv.gz";
        fs::copy_file(data / table, box.cwd() / table);
        args = {table, "-headerless"};
        table = std::string(t.name) + ".csv";  // the run unpacks it beside the .gz
    } else {
        table = std::string(t.name) + ".csv";
        const auto made =
            box.run_program({quvenor::testing::build_dir() + "/sklearn-table", t.name, table});
        ASSERT_EQ(made.status, 0) << made.err;
        args = {table, "-target", "label"};
    }
    args.insert(args.end(), {"-f", t.model, "-y", "-json", "r.json"});
    const RunResult result = box.run(args);
    ASSERT_EQ(result.status, 0) << result.out << result.err;
    const Value meter = box.report()["session"]["system_meter"];

    std::vector<std::string> validate = {"a.py", table, "-validate", "-json"};
    if (t.gzipped) validate.push_back("-headerless");
    const auto own = box.python(validate);
    ASSERT_EQ(own.status, 0) << own.err;
    const Value report = core::json::parse(own.out);
    EXPECT_EQ(report["instance_count"], meter["instance_count"]);
    EXPECT_EQ(report["number_correct"], meter["number_correct"]);
    std::printf("%s %s: validation accuracy %.2f%%\n", t.name, t.model, meter["validation_accuracy"].as_float());
    if (std::string(t.model) == "RF" && !t.gzipped) {
        EXPECT_GE(meter["validation_accuracy"].as_float(), 80.0);
    }
    expect_recorded(std::string(t.name) + "_" + t.model, box, table, t.gzipped, result.out);
}

// sklearn-table against Python reading the package's files: the described tables labelled with
// their class names, digits unpacked as it is; anything else is refused with the usage line.
TEST(DriverE2eSklearnTable, WritesEachTableItNames) {
    const fs::path data = QUVENOR_SKLEARN_DATA;
    if (!fs::is_directory(data)) {
        GTEST_SKIP() << "no python3-sklearn data folder at " << data;
    }
    const std::string tool = quvenor::testing::build_dir() + "/sklearn-table";
    Sandbox box;
    const std::string script = R"PY(
import csv, gzip, io, sys
data, name, out = sys.stdin.read().split('\n')
if name == 'digits':
    expected = gzip.open(data + '/digits.csv.gz', 'rb').read()
else:
    rows = list(csv.reader(open(data + '/' + {'wine': 'wine_data'}.get(name, name) + '.csv', newline='')))
    cols, names = int(rows[0][1]), rows[0][2:]
    text = io.StringIO()
    writer = csv.writer(text)
    writer.writerow(['x%d' % i for i in range(1, cols + 1)] + ['label'])
    for row in rows[1:]:
        if row:
            writer.writerow(row[:-1] + [names[int(row[-1])]])
    expected = text.getvalue().encode()
print(open(out, 'rb').read() == expected, len(expected) > 1000)
)PY";
    for (const char* name : {"iris", "breast_cancer", "wine", "digits"}) {
        const RunResult made = box.run_program({tool, name, "t.csv"});
        ASSERT_EQ(made.status, 0) << name << ": " << made.err;
        EXPECT_EQ(quvenor::testing::python(script, data.string() + "\n" + name + "\n" + (box.cwd() / "t.csv").string()),
                  "True True\n")
            << name;
    }
    const std::string usage = "usage: sklearn-table {iris,breast_cancer,wine,digits} OUT\n";
    const RunResult unknown = box.run_program({tool, "wine_data", "u.csv"});
    EXPECT_EQ(unknown.status, 2);
    EXPECT_EQ(unknown.err, usage + "sklearn-table: no table named 'wine_data'\n");
    const RunResult bare = box.run_program({tool});
    EXPECT_EQ(bare.status, 2);
    EXPECT_EQ(bare.err, usage);
    EXPECT_FALSE(box.exists("u.csv"));
}

INSTANTIATE_TEST_SUITE_P(Tables, DriverE2eRealData,
                         ::testing::Values(RealTable{"iris", "RF", false}, RealTable{"iris", "DT", false},
                                           RealTable{"iris", "NN", false}, RealTable{"breast_cancer", "RF", false},
                                           RealTable{"breast_cancer", "DT", false},
                                           RealTable{"breast_cancer", "NN", false}, RealTable{"wine", "RF", false},
                                           RealTable{"wine", "DT", false}, RealTable{"wine", "NN", false},
                                           RealTable{"digits", "RF", true}, RealTable{"digits", "DT", true},
                                           RealTable{"digits", "NN", true}),
                         [](const ::testing::TestParamInfo<RealTable>& info) {
                             return std::string(info.param.name) + "_" + info.param.model;
                         });

}  // namespace
}  // namespace quvenor::testing::driver_e2e
