// Benchmarks of the attribute search (candidate measurements per second, by worker count) and of
// the split command end to end on a large table.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>
#include <sstream>

#include <unistd.h>

#include "backend/selection/commands.hpp"
#include "backend/selection/search.hpp"
#include "core/csv.hpp"

namespace quvenor::selection {
namespace {

// Uniform attributes in [0, 1) and a label 0..classes-1 that leans on the first few columns.
core::csv::Table random_table(std::size_t rows, std::size_t attributes, int classes) {
    // The fixed seed gives the same table for the same arguments, so runs stay comparable.
    std::mt19937_64 engine(7);
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    core::csv::Table t;
    t.rows = rows;
    t.cols = attributes + 1;
    t.data.reserve(rows * t.cols);
    for (std::size_t r = 0; r < rows; ++r) {
        double lean = 0.0;
        for (std::size_t c = 0; c < attributes; ++c) {
            const double x = uniform(engine);
            if (c < 3) lean += x;
            t.data.push_back(x);
        }
        // With 5 classes, a lean of 1.5 gives 2.5, and noise of 0.3 makes 2.8, so label 2. The
        // noise can lift a lean near 3 to 5 or just above; the remainder then wraps it to label 0
        // and keeps labels below classes.
        const auto label = static_cast<int>(lean / 3.0 * classes + 0.5 * uniform(engine)) % classes;
        t.data.push_back(static_cast<double>(label));
    }
    return t;
}

void BM_AttributeRank(benchmark::State& state) {
    const auto workers = static_cast<unsigned>(state.range(0));
    const auto table = random_table(10000, 200, 5);
    std::vector<std::int64_t> names(200);
    for (std::size_t i = 0; i < names.size(); ++i) names[i] = static_cast<std::int64_t>(i);
    // A result.count of 40 adds 200 + 199 + ... + 161 = 7220 candidates.
    std::int64_t candidates = 0;
    for (auto _ : state) {
        const auto result = Attribute_rank(table, 5, 40, names, {.optimize_test_accuracy = true, .workers = workers});
        // Iteration i measures every attribute not yet selected or marked.
        for (std::int64_t i = 0; i < result.count; ++i) candidates += 200 - std::min<std::int64_t>(i, 200);
        benchmark::DoNotOptimize(result);
    }
    state.counters["candidates_per_second"] =
        benchmark::Counter(static_cast<double>(candidates), benchmark::Counter::kIsRate);
}
// The argument is the worker count. Wall-clock time is needed because the library by default
// counts only the calling thread's CPU time, which would leave out work done on other threads.
BENCHMARK(BM_AttributeRank)->Arg(1)->Arg(2)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

void BM_SplitTrainval(benchmark::State& state) {
    // The process id keeps the files of two runs at the same time apart.
    const auto folder = std::filesystem::temp_directory_path() / ("split_bench_" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const std::string input = (folder / "t.csv").string();
    const auto table = random_table(1000000, 20, 5);
    for (auto _ : state) {
        // The input is written anew for each iteration with the clock stopped, so saving the
        // million rows is not charged to the command.
        state.PauseTiming();
        core::csv::save_table(input, table);
        state.ResumeTiming();
        std::ostringstream out, err;
        core::commands::JobIO io{out, err, "selection_bench"};
        run_split_trainval({(folder / "v.csv").string(), "-inputfile", input, "-trainfile", (folder / "tr.csv").string()},
                           io);
    }
    // Removes the input and whatever the command wrote beside it, once the last iteration is done.
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_SplitTrainval)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace
}  // namespace quvenor::selection
