// The network builder on a training table of 100,000 rows, 20 attributes and three classes (the
// class of the noisy sum of five attributes) with 10,000 validation rows: the whole build through
// `autosizing_thermal_NN`, files included, and the multiclass growth alone on the prepared table.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>
#include <sstream>
#include <string>

#include "backend/autosizing/autosizing_command.hpp"
#include "backend/autosizing/network.hpp"
#include "backend/autosizing/tensor_engine.hpp"
#include "backend/capacity/engine.hpp"
#include "core/csv.hpp"
#include "core/files.hpp"
#include "core/rng.hpp"

namespace {

using namespace quvenor;

// Owns a temporary folder for one benchmark: made by the constructor, and removed with all its
// content when the benchmark function returns. A copy would remove the same folder again, so pass
// it by reference.
class BenchFolder {
public:
    BenchFolder() : path_(core::files::make_temp_dir("autosizing-bench-")) {}
    ~BenchFolder() { std::filesystem::remove_all(path_); }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Rows of 20 whole-number attributes from 0 to 99 and the class in column 20. Only the first five
// attributes count towards the class; the other 15 are distractors. The same seed and row count
// give the same table again.
autosizing::Table three_classes(std::size_t rows, std::uint32_t seed) {
    std::mt19937 gen(seed);
    std::normal_distribution<double> noise(0.0, 20.0);
    autosizing::Table t{rows, 21, {}};
    t.data.reserve(rows * 21);
    for (std::size_t r = 0; r < rows; ++r) {
        double sum = 0;
        for (int c = 0; c < 20; ++c) {
            const double x = static_cast<double>(gen() % 100);
            if (c < 5) sum += x;
            t.data.push_back(x);
        }
        sum += noise(gen);
        // The five attributes sum to 247.5 on average, inside the middle class. The noise moves
        // rows across the bounds: a sum of 250 with noise +25 gives 275 and class 2, with noise
        // -25 it gives 225 and class 0.
        t.data.push_back(sum > 270 ? 2.0 : sum > 230 ? 1.0 : 0.0);
    }
    return t;
}

// The tables are drawn once, before the loop; writing them as CSV files is kept out of the timed
// part.
void BM_AutosizingBuild(benchmark::State& state) {
    BenchFolder dir;
    const autosizing::Table train = three_classes(100'000, 0);
    const autosizing::Table val = three_classes(10'000, 1);
    const std::vector<std::string> args = {dir.file("model.pt"), dir.file("train.csv"), dir.file("val.csv")};
    for (auto _ : state) {
        state.PauseTiming();
        core::csv::save_table(dir.file("train.csv"), train);
        core::csv::save_table(dir.file("val.csv"), val);
        // Each pass starts without the model.okt of the pass before; on the first pass there is
        // none, which remove() accepts without an error.
        std::filesystem::remove(dir.file("model.okt"));
        state.ResumeTiming();
        std::ostringstream out;
        std::ostringstream err;
        core::commands::JobIO io{out, err, "bench"};
        benchmark::DoNotOptimize(autosizing::run_autosizing_thermal_NN(args, io));
    }
}
BENCHMARK(BM_AutosizingBuild)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_AutosizingGrowth(benchmark::State& state) {
    const autosizing::Table val = three_classes(10'000, 1);
    std::size_t units = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Drawn anew for each pass, unlike `val`, which is const: whatever the growth does to its
        // training table cannot reach the next pass.
        autosizing::Table train = three_classes(100'000, 0);
        autosizing::AutoSizingNNMulti net(3, 20);
        // The bound comes from the capacity engine's result for this table, computed while the
        // clock is paused, so the growth alone is timed.
        net.Upper_Bound_MEC = static_cast<autosizing::Bits>(capacity::multiclasscapreq_np_fast(train, 3).capacity);
        // Both generators are reset in every pass, so that each growth starts from the same random
        // state and the passes stay comparable.
        autosizing::seed_tensor_generator(0);
        core::rng::seed(0);
        state.ResumeTiming();
        benchmark::DoNotOptimize(net.progessive_train(train, val));
        // Overwritten by each pass, so the counter shows the last network's size.
        units = net.input_layer_perceptrons.size();
    }
    state.counters["hidden_units"] = static_cast<double>(units);
}
BENCHMARK(BM_AutosizingGrowth)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
