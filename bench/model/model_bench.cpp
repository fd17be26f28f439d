/*
 * Times three operations on model data: coding a column through a mapping, saving a model state
 * and loading it back. The column is prepared from a fixed seed before timing. The save and load
 * benchmarks each fill their own large state in a temporary folder, which goes away when the
 * benchmark function returns.
 */
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "backend/model/column_norm.hpp"
#include "backend/model/ndarray.hpp"
#include "backend/model/oktmodel.hpp"
#include "core/files.hpp"
#include "core/rng.hpp"

namespace {

using quvenor::core::Value;
namespace model = quvenor::model;

// 10^6 values of 10^5 distinct ones in random order, coded from a mapping of one entry: random
// reals (argument 0) or integral values (argument 1), whose keys the dict hashes as integers.
void BM_ColumnNorm(benchmark::State& state) {
    quvenor::core::rng::RandomState rs(0);
    const std::vector<double> distinct =
        state.range(0) == 0 ? rs.random_sample(100000) : std::vector<double>(100000);
    std::vector<double> values(1000000);
    for (std::size_t i = 0; i < values.size(); ++i) {
        // Each entry fills ten places: indexes 5, 100005 and so on up to 900005 share entry 5.
        values[i] = state.range(0) == 0 ? distinct[i % distinct.size()] : static_cast<double>(i % distinct.size());
    }
    rs.shuffle(values);
    for (auto _ : state) {
        // A fresh mapping for each pass keeps anything one pass adds from reaching the next.
        Value mapping = Value::dict({{-1.0, 0}});
        benchmark::DoNotOptimize(model::column_norm(values, mapping));
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(values.size()));
}
BENCHMARK(BM_ColumnNorm)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// A state whose arrays hold 10^6 random doubles (full 17-digit texts).
struct LargeState {
    std::string folder = quvenor::core::files::make_temp_dir("model-bench-");
    // Must stay declared after folder, whose value its path needs during initialisation.
    model::OKTModel state{folder + "/model.okt"};

    LargeState() {
        quvenor::core::rng::RandomState rs(0);
        state.components = model::NdArray(model::DType::Float64, {1000, 900}, rs.random_sample(900000)).to_value();
        state.pca_mean = model::NdArray(model::DType::Float32, {100000}, rs.random_sample(100000)).to_value();
    }
    ~LargeState() { std::filesystem::remove_all(folder); }
};

void BM_StateSave(benchmark::State& state) {
    LargeState large;
    for (auto _ : state) large.state.save();
}
BENCHMARK(BM_StateSave)->Unit(benchmark::kMillisecond);

void BM_StateLoad(benchmark::State& state) {
    LargeState large;
    // The file is written once, untimed; large must outlive the loop because its destructor
    // deletes the folder.
    large.state.save();
    model::OKTModel loaded(large.folder + "/model.okt");
    for (auto _ : state) loaded.load();
}
BENCHMARK(BM_StateLoad)->Unit(benchmark::kMillisecond);

}  // namespace
