// A large table validated in shards side by side against one run of the predictor on the whole
// table: the same report, byte for byte, from the generated program itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "backend/builders/builder_commands.hpp"
#include "backend/meters/meter_commands.hpp"
#include "backend/meters/validation_runs.hpp"
#include "backend/meters/validation_shards.hpp"
#include "backend/model/oktmodel.hpp"
#include "core/errors.hpp"
#include "core/json.hpp"
#include "core/pytext.hpp"
#include "reporting/reporting.hpp"
#include "support/processors.hpp"
#include "support/python_oracle.hpp"
#include "support/temp_dir.hpp"

extern "C" void omp_set_num_threads(int);

namespace quvenor::meters {
namespace {

using core::Value;

constexpr int BLOCK = static_cast<int>(PREDICTOR_BLOCK_ROWS);

// `rows` noisy rows of three integer attributes whose class grows with the sum of the first two;
// grouped by class (as a split writes its parts) or not.
std::string table(int seed, int rows, int classes, bool grouped) {
    return quvenor::testing::python(
        "import numpy as np, sys\nrs = np.random.RandomState(" + std::to_string(seed) + ")\nx = rs.randint(0, 10, size=(" +
        std::to_string(rows) + ", 3))\ny = ((x[:, 0] + x[:, 1] + rs.randint(0, 6, size=len(x))) * " +
        std::to_string(classes) + " // 24).clip(0, " + std::to_string(classes - 1) +
        ")\nt = np.column_stack([x, y]).astype(float)\nif " + (grouped ? "True" : "False") +
        ": t = t[np.argsort(y, kind='stable')]\nsys.stdout.write(''.join('%r,%r,%r,%r\\n' % tuple(r) for r in t.tolist()))\n");
}

// A validation stub of a boosted-tree model of a few trees, built on a small table.
std::string boosted_stub(const quvenor::testing::TempDir& dir, int classes) {
    dir.write("train.csv", table(3, 400, classes, false));
    dir.write("val.csv", table(4, 150, classes, false));
    std::ostringstream out, err;
    core::commands::JobIO io{out, err, "ostrelle"};
    omp_set_num_threads(1);
    EXPECT_EQ(builders::run_measured_xgboost({dir.file("model.pt"), dir.file("train.csv"), dir.file("val.csv")}, io), 0)
        << err.str();
    model::OKTModel state(dir.file("model.okt"));
    state.load();
    Value data = core::py::literal_eval(
        "{'header_str': '', 'system_meter_str': '', 'add_cleanfile_flag': True, 'model_type': \"'RF'\","
        " 'trainfile': ['train.csv'], 'mapping': '{}', 'ignore_labels': [], 'ignore_cols': [], 'target': \"''\","
        " 'target_column': 3, 'important_idxs': [0, 1, 2], 'ignore_idxs': [], 'important_cols': ['a', 'b', 'c'],"
        " 'n_attrs': 3, 'preprocess_required': False, 'preprocess_in_clean': False}");
    const Value info = state.get_model_info();
    for (const auto& [key, value] : info.as_dict()) data[key] = value;
    data["n_classes"] = state.n_classes;
    return dir.write("stub.py", reporting::Reporting().print_predictor(data) + "\n");
}

std::string validated(const quvenor::testing::TempDir& dir, const std::string& stub, const std::string& path,
                      std::size_t shards) {
    const CompiledPredictor program(stub, dir.path().string());
    ValidationRun run(program, path, dir.path().string(), shards);
    std::ostringstream out, err;
    core::commands::JobIO io{out, err, "ostrelle"};
    const std::string report = core::json::dumps(run.report(io));
    EXPECT_EQ(err.str(), "");
    return report;
}

TEST(ValidationShards, ShardsGiveTheReportOfOneRun) {
    struct Case {
        int classes, rows;
        bool grouped;
    };
    // A last block of one row (which joins the block before it), of none, of a few; tables grouped
    // by class, whose shards each get rows of every class; a class within one block, whose shards
    // would not all hold it (the table runs whole).
    const std::vector<Case> cases = {{2, 6 * BLOCK + 1, true}, {2, 7 * BLOCK, false}, {3, 6 * BLOCK + 7, false}};
    for (const int classes : {2, 3}) {
        quvenor::testing::TempDir dir;
        const std::string stub = boosted_stub(dir, classes);
        for (const Case& c : cases) {
            if (c.classes != classes) continue;
            SCOPED_TRACE(std::to_string(c.classes) + " classes, " + std::to_string(c.rows) + " rows");
            const std::string path = dir.write("big.csv", table(5, c.rows, c.classes, c.grouped));
            const std::string whole = validated(dir, stub, path, 1);
            ASSERT_EQ(core::json::parse(whole)["instance_count"], Value(c.rows));
            for (const std::size_t shards : {2, 3}) {
                const std::size_t blocks = static_cast<std::size_t>(c.rows / BLOCK);
                EXPECT_EQ(plan_shards(path, shards).size(), std::min(shards, blocks / SHARD_MIN_BLOCKS));
                EXPECT_EQ(validated(dir, stub, path, shards), whole) << shards << " shards";
            }
        }
        // A rare class in one block only: the table runs whole, with the same report.
        std::string rare = table(6, 6 * BLOCK, classes, true);
        rare += "9.0,9.0,9.0," + std::to_string(classes) + ".0\n";
        const std::string path = dir.write("rare.csv", rare);
        EXPECT_TRUE(plan_shards(path, 2).empty());
        EXPECT_EQ(validated(dir, stub, path, 2), validated(dir, stub, path, 1));
        // Nothing of the shards is left in the folder.
        for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
            EXPECT_EQ(entry.path().filename().string().find("quvenor-predictor-"), std::string::npos);
    }
}

TEST(ValidationShards, TablesThatRunWhole) {
    // Rows enough for two shards and no more.
    const int blocks = 2 * static_cast<int>(SHARD_MIN_BLOCKS);
    const std::string row = "1.0,2.0,0.0\n";
    std::string rows;
    for (int i = 0; i < blocks * BLOCK; ++i) rows += row;
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"too few rows for two shards", rows.substr(0, row.size() * ((blocks - 1) * BLOCK + BLOCK / 2))},
        {"an empty line", rows + "\n" + row},
        {"a comment", "# head\n" + rows},
        {"a carriage return", rows + "1.0,2.0,0.0\r\n"},
        {"a blank first", " " + rows},
        {"shards without the same labels", rows + "1.0,2.0,1.0\n"},
    };
    quvenor::testing::TempDir dir;
    EXPECT_EQ(plan_shards(dir.write("t.csv", rows), 3).size(), 2u);  // SHARD_MIN_BLOCKS each at least
    EXPECT_TRUE(plan_shards(dir.file("t.csv"), 1).empty());
    for (const auto& [what, text] : cases) EXPECT_TRUE(plan_shards(dir.write("t.csv", text), 2).empty()) << what;
    // A table without a last line end is cut as one with it.
    EXPECT_EQ(plan_shards(dir.write("t.csv", rows + "1.0,2.0,0.0"), 2).size(), 2u);
}

TEST(ValidationShards, SystemMeterPrintsTheSameOnAnyProcessors) {
    quvenor::testing::TempDir dir;
    const std::string stub = boosted_stub(dir, 2);
    dir.write("clean.csv", table(7, 9 * BLOCK + 11, 2, false));
    dir.write("train.csv", table(8, 6 * BLOCK + 2, 2, true));
    dir.write("val.csv", table(9, 3 * BLOCK + 1, 2, true));
    model::OKTModel state(dir.file("model.okt"));
    state.load();
    state.set_split(Value(0.6), Value(0.4));
    state.save();
    const std::string saved = dir.read("model.okt");
    std::string first;
    for (const std::size_t processors : {1, 2, 4, 0}) {
        SCOPED_TRACE("processors " + std::to_string(processors));
        dir.write("model.okt", saved);
        std::ostringstream out, err;
        quvenor::testing::on_processors(processors, [&] {
            core::commands::JobIO io{out, err, "ostrelle"};
            EXPECT_EQ(run_system_meter({stub, dir.file("model.pt"), dir.file("clean.csv"), "-json"}, io), 0);
        });
        EXPECT_EQ(err.str(), "");
        if (first.empty()) first = out.str();
        EXPECT_EQ(out.str(), first);
    }
    EXPECT_EQ(core::json::parse(first)["train_instance_count"], Value(6 * BLOCK + 2));
}

}  // namespace
}  // namespace quvenor::meters
