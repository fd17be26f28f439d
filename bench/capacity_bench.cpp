// The capacity engine on a million rows (rows per second and extra peak memory per row, with
// few and with many classes), the sort-based part of the data meter on a million rows (what it
// does besides training the network and the forests), the data meter's two forest measurements
// on a million rows, and the data meter command on 100,000 rows. Run single-threaded in a Release build for comparable numbers:
// taskset -c 0 ./capacity_bench
#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <sstream>

#include <malloc.h>

#include "backend/capacity/datameter_command.hpp"
#include "backend/capacity/empirical_forest.hpp"
#include "backend/capacity/engine.hpp"
#include "backend/capacity/labels.hpp"
#include "backend/capacity/progression.hpp"
#include "core/csv.hpp"
#include "core/files.hpp"
#include "core/rng.hpp"

// Every allocation of the program is counted, so a benchmark can read the peak of the bytes in
// use during a call.
namespace {
std::atomic<std::size_t> in_use{0};
std::atomic<std::size_t> peak{0};

void* counted(void* p) {
    if (p == nullptr) throw std::bad_alloc();
    const std::size_t now = in_use += malloc_usable_size(p);
    for (std::size_t seen = peak; now > seen && !peak.compare_exchange_weak(seen, now);) {
    }
    return p;
}

void uncounted(void* p) noexcept {
    if (p == nullptr) return;
    in_use -= malloc_usable_size(p);
    std::free(p);
}
}  // namespace

void* operator new(std::size_t n) { return counted(std::malloc(n)); }
void* operator new[](std::size_t n) { return counted(std::malloc(n)); }
void* operator new(std::size_t n, std::align_val_t a) {
    void* p = nullptr;
    return counted(posix_memalign(&p, static_cast<std::size_t>(a), n) == 0 ? p : nullptr);
}
void* operator new[](std::size_t n, std::align_val_t a) { return operator new(n, a); }
void operator delete(void* p) noexcept { uncounted(p); }
void operator delete[](void* p) noexcept { uncounted(p); }
void operator delete(void* p, std::size_t) noexcept { uncounted(p); }
void operator delete[](void* p, std::size_t) noexcept { uncounted(p); }
void operator delete(void* p, std::align_val_t) noexcept { uncounted(p); }
void operator delete[](void* p, std::align_val_t) noexcept { uncounted(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { uncounted(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { uncounted(p); }

namespace {

using quvenor::capacity::Table;

// Uniform attributes in [0, 1) and uniform labels 0..classes-1.
Table uniform_table(std::size_t rows, std::size_t attributes, int classes) {
    quvenor::core::rng::RandomState rng(1);
    Table t;
    t.rows = rows;
    t.cols = attributes + 1;
    t.data.reserve(rows * t.cols);
    for (std::size_t r = 0; r < rows; ++r) {
        for (std::size_t c = 0; c < attributes; ++c) t.data.push_back(rng.random_sample());
        t.data.push_back(static_cast<double>(rng.random_interval(static_cast<std::uint64_t>(classes - 1))));
    }
    return t;
}

void BM_Engine(benchmark::State& state) {
    const int classes = static_cast<int>(state.range(0));
    Table t = uniform_table(1'000'000, 20, classes);
    std::size_t extra = 0;
    for (auto _ : state) {
        const std::size_t before = in_use;
        peak = before;
        auto r = quvenor::capacity::multiclasscapreq_np_fast(t, classes);
        extra = std::max(extra, peak - before);
        benchmark::DoNotOptimize(r);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * t.rows));
    state.counters["extra_bytes_per_row"] = static_cast<double>(extra) / static_cast<double>(t.rows);
}
BENCHMARK(BM_Engine)->Arg(5)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The data meter's engine calls on 1,000,000 x 20 with three classes: the five subsets of the
// progression and the whole table with the risk-weighted projection (one engine call per
// attribute and one on the weighted energies), without the trained-model measurements. The
// bench's own copy of the table (about 0.12 s) is not timed.
void BM_DataMeterSortBasedPart(benchmark::State& state) {
    const Table t = uniform_table(1'000'000, 20, 3);
    for (auto _ : state) {
        state.PauseTiming();
        Table arr = t;
        state.ResumeTiming();
        auto& rng = quvenor::core::rng::global();
        rng.seed(0);
        rng.permutation(arr.rows);
        benchmark::DoNotOptimize(quvenor::capacity::measure_subsets(arr, rng));
        benchmark::DoNotOptimize(quvenor::capacity::multiclasscapreq_np_fast(arr, 3, {.RWDT = true}));
    }
}
BENCHMARK(BM_DataMeterSortBasedPart)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// The data meter's forest measurements on 1,000,000 x 20 with three classes: the table's (its
// label set by the first two attributes, except in the tenth of the rows whose last attribute
// is at least 0.9, which keep a random class) and the random table's of the same class shares,
// with wall and process CPU time (the trees grow on every core).
void BM_DataMeterForests(benchmark::State& state) {
    Table t = uniform_table(1'000'000, 20, 3);
    for (std::size_t r = 0; r < t.rows; ++r) {
        double* row = t.data.data() + r * t.cols;
        if (row[19] < 0.9) row[20] = std::floor(1.5 * (row[0] + row[1]));
    }
    for (auto _ : state) {
        quvenor::core::rng::seed(0);
        benchmark::DoNotOptimize(quvenor::capacity::measure_for_RF(t));
        const double shares[] = {0.3, 0.3, 0.4};
        benchmark::DoNotOptimize(
            quvenor::capacity::measure_for_RF(quvenor::capacity::generate_random_data_of_same_classbalance(t, shares)));
    }
}
BENCHMARK(BM_DataMeterForests)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime()->MeasureProcessCPUTime();

void BM_DataMeterCommand(benchmark::State& state) {
    const std::string dir = quvenor::core::files::make_temp_dir("capacity_bench");
    const std::string path = dir + "/t.csv";
    quvenor::core::csv::save_table(path, uniform_table(100'000, 20, 2));
    for (auto _ : state) {
        std::ostringstream out, err;
        quvenor::core::commands::JobIO io{out, err};
        quvenor::capacity::run({"-inputfile", path, "-json"}, io);
        benchmark::DoNotOptimize(out.str());
    }
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_DataMeterCommand)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
