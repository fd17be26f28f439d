// The network road end to end: `-f NN` grows, primes and writes a predictor that validates,
// `-onnx` writes the same network as an ONNX graph, and Ctrl-C while priming aborts cleanly.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

#include "core/files.hpp"
#include "core/json.hpp"
#include "core/pytext.hpp"
#include "e2e/driver/driver_run.hpp"

namespace quvenor::testing::driver_e2e {
namespace {

using Lines = std::vector<std::string>;
using ::testing::HasSubstr;

const Lines kTrain = {"f.csv", "-target", "T", "-ignorecolumns", "b", "-f", "NN", "-y", "-json", "r.json"};

TEST(DriverE2eNetwork, PrimedNetworkPredictorValidates) {
    Sandbox box;
    box.write("f.csv", f_csv());
    const RunResult r = box.run(kTrain);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_THAT(box.read("a.py"), HasSubstr("w_h = np.array("));
    const RunResult validation = box.python({"a.py", "f.csv", "-validate"});
    ASSERT_EQ(validation.status, 0) << validation.err;
    EXPECT_THAT(validation.out, HasSubstr("Accuracy"));
    const core::Value report = box.report();
    EXPECT_EQ(report["session"]["system_meter"]["confusion_matrix_labels"], core::Value::list({"yes", "no"}))
        << core::py::repr(report["session"]["system_meter"]);
    EXPECT_EQ(run_temporaries(box), Lines{});
    EXPECT_EQ(box.tmpdir_entries(), Lines{});
}

TEST(DriverE2eNetwork, OnnxGraphClassifiesAsThePredictor) {
    Sandbox box;
    box.write("f.csv", f_csv());
    const RunResult program = box.run(kTrain);
    ASSERT_EQ(program.status, 0) << program.out << program.err;
    const core::Value labels = box.report()["session"]["system_meter"]["confusion_matrix_labels"];
    box.write("u.csv", f_csv_unlabelled());
    const RunResult predictions = box.python({"a.py", "u.csv"});
    ASSERT_EQ(predictions.status, 0) << predictions.out << predictions.err;
    box.write("predictions.csv", predictions.out);
    const RunResult onnx = box.run(with(kTrain, {"-onnx", "-o", "a.onnx"}));
    ASSERT_EQ(onnx.status, 0) << onnx.out << onnx.err;
    ASSERT_TRUE(box.exists("a.onnx"));
    // The graph evaluated node by node in numpy on the attributes a and c of every row; its
    // classes named by the labels in class-id order.
    box.write("compare.py", R"(import csv, sys
import numpy as np
import onnx
from onnx import numpy_helper
model = onnx.load("a.onnx")
onnx.checker.check_model(model)
weights = {t.name: numpy_helper.to_array(t).astype(np.float64) for t in model.graph.initializer}
labels = sys.argv[1:]
with open("f.csv") as f:
    rows = list(csv.DictReader(f))
with open("predictions.csv") as f:
    predicted = [row["Prediction"] for row in csv.DictReader(f)]
assert len(predicted) == len(rows), (len(predicted), len(rows))
for row, expected in zip(rows, predicted):
    values = {model.graph.input[0].name: np.array([[float(row["a"]), float(row["c"])]])}
    for node in model.graph.node:
        x = values[node.input[0]]
        if node.op_type == "Gemm":
            values[node.output[0]] = x @ weights[node.input[1]].T + weights[node.input[2]]
        elif node.op_type == "Relu":
            values[node.output[0]] = np.maximum(x, 0)
        else:
            raise SystemExit("unexpected node " + node.op_type)
    logits = values[model.graph.output[0].name][0]
    got = labels[int(logits[0] >= 0)] if logits.shape[0] == 1 else labels[int(np.argmax(logits))]
    assert got == expected, (row, got, expected, logits)
print(len(rows))
)");
    Lines args = {"compare.py"};
    for (const auto& label : labels.as_list()) args.push_back(label.as_str());
    const RunResult compared = box.python(args);
    EXPECT_EQ(compared.status, 0) << compared.out << compared.err;
    EXPECT_EQ(compared.out, "200\n");
}

TEST(DriverE2eNetwork, NewTimeStampsAreCodedInTheirPlaceAmongTheTrainingOnes) {
    // Time stamps reach far beyond the rank threshold, so the column is rank-coded, and almost
    // every new row holds a stamp that the training rows lack.
    Sandbox box;
    box.write("tables.py", R"(import numpy as np
rs = np.random.RandomState(3)
for name, n in (("tr.csv", 600), ("new.csv", 300)):
    ts = rs.randint(1600000000, 1700000000, size=n)
    with open(name, "w") as f:
        f.write("ts,label\n" + "".join("%d,%s\n" % (t, "late" if t > 1650000000 else "early") for t in ts))
)");
    ASSERT_EQ(box.python({"tables.py"}).status, 0);
    const RunResult r = box.run({"tr.csv", "-target", "label", "-f", "NN", "-y", "-json", "r.json"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const double validation = box.report()["session"]["system_meter"]["validation_accuracy"].as_float();
    const RunResult fresh = box.python({"a.py", "new.csv", "-validate", "-json"});
    ASSERT_EQ(fresh.status, 0) << fresh.out << fresh.err;
    const double accuracy = core::json::parse(fresh.out)["accuracy"]["model_accuracy"].as_float();
    // Coded above every training stamp, all new rows would fall on one side and score about the
    // best guess (51 %), as would the validation rows.
    EXPECT_NEAR(accuracy, validation, 5.0);
    EXPECT_GT(accuracy, 90.0);
    // The predictor's mapping holds the stamps of training rows only.
    box.write("keys.py", R"(import csv, importlib.util
spec = importlib.util.spec_from_file_location("a", "a.py")
a = importlib.util.module_from_spec(spec)
spec.loader.exec_module(a)
with open("tr.csv") as f:
    stamps = {float(row["ts"]) for row in csv.DictReader(f)}
print(a.list_of_cols_to_normalize, set(a.column_mappings[0]) <= stamps)
)");
    const RunResult keys = box.python({"keys.py"});
    EXPECT_EQ(keys.out, "[0] True\n") << keys.err;
}

TEST(DriverE2eNetwork, CtrlCWhilePrimingAbortsAndLeavesNothing) {
    Sandbox box;
    box.write("f.csv", f_csv());
    const std::string output = (box.tmpdir().parent_path() / "output.txt").string();
    const int pid = box.start(kTrain, output);
    auto printed = [&] { return core::files::read_file(output); };
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (printed().find("Priming model...") == std::string::npos && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_THAT(printed(), HasSubstr("Priming model..."));
    const auto interrupted = std::chrono::steady_clock::now();
    ::kill(pid, SIGINT);
    int wstatus = 0;
    ::waitpid(pid, &wstatus, 0);
    // The in-process job stops at its next mini-batch: the run ends well before a heartbeat (5 s).
    EXPECT_LT(std::chrono::steady_clock::now() - interrupted, std::chrono::seconds(4));
    ASSERT_TRUE(WIFEXITED(wstatus)) << printed();
    EXPECT_EQ(WEXITSTATUS(wstatus), 253) << printed();
    EXPECT_EQ(criticals(box.report()), Lines{"-3 CTRL-C: aborting."});
    EXPECT_FALSE(box.exists("a.py"));
    EXPECT_EQ(run_temporaries(box), Lines{});
    EXPECT_EQ(box.tmpdir_entries(), Lines{});
}

}  // namespace
}  // namespace quvenor::testing::driver_e2e
