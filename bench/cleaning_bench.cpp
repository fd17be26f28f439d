// Cleaning speed: numeric and text tables of about 80 MB, many distinct labels, and the peak
// memory of the process as the row count grows (it stays flat: rows are streamed).
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <string>

#include "backend/cleaning/cleaner.hpp"
#include "core/files.hpp"

namespace {

using quvenor::cleaning::clean;

// Tables are made once per process in a private temporary folder.
const std::string& folder() {
    static const std::string path = quvenor::core::files::make_temp_dir("cleaning-bench-");
    return path;
}

struct Cleanup {
    ~Cleanup() { std::filesystem::remove_all(folder()); }
} cleanup;

enum class Fields { numeric, text };

// `rows` rows of `columns` attribute fields and a label drawn from `labels` distinct ones.
const std::string& table(std::size_t rows, std::size_t columns, Fields fields, std::size_t labels) {
    static std::map<std::string, std::string> made;
    std::string name = std::to_string(rows) + "x" + std::to_string(columns) +
                       (fields == Fields::numeric ? "n" : "t") + std::to_string(labels) + ".csv";
    auto [it, fresh] = made.emplace(name, folder() + "/" + name);
    if (!fresh) return it->second;
    std::mt19937 gen(7);
    std::uniform_real_distribution<double> value(-1000, 1000);
    std::string text;
    for (std::size_t c = 0; c < columns; ++c) text += "c" + std::to_string(c) + ",";
    text += "label\n";
    std::FILE* out = std::fopen(it->second.c_str(), "wb");
    char field[32];
    for (std::size_t r = 0; r < rows; ++r) {
        for (std::size_t c = 0; c < columns; ++c) {
            if (fields == Fields::numeric) std::snprintf(field, sizeof field, "%.3f,", value(gen));
            else std::snprintf(field, sizeof field, "w%06x,", static_cast<unsigned>(gen() & 0xffffff));
            text += field;
        }
        text += "class" + std::to_string(gen() % labels) + "\n";
        if (text.size() > (1 << 20)) {
            std::fwrite(text.data(), 1, text.size(), out);
            text.clear();
        }
    }
    std::fwrite(text.data(), 1, text.size(), out);
    std::fclose(out);
    return it->second;
}

void run_clean(benchmark::State& state, const std::string& input) {
    const std::string output = folder() + "/clean.csv";
    for (auto _ : state) benchmark::DoNotOptimize(clean(input, output));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(std::filesystem::file_size(input)));
}

// The process's peak resident size after cleaning ever larger tables: flat when rows are
// streamed. It runs first, so that no other benchmark sets the high-water mark.
void BM_CleanMemory(benchmark::State& state) {
    run_clean(state, table(static_cast<std::size_t>(state.range(0)), 4, Fields::numeric, 5));
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    state.counters["peak_rss_MB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}
BENCHMARK(BM_CleanMemory)->Unit(benchmark::kMillisecond)->Iterations(1)->RangeMultiplier(4)->Range(125000, 2000000);

void BM_CleanNumeric(benchmark::State& state) {
    run_clean(state, table(1000000, 10, Fields::numeric, 5));
}
BENCHMARK(BM_CleanNumeric)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_CleanText(benchmark::State& state) {
    run_clean(state, table(1000000, 10, Fields::text, 5));
}
BENCHMARK(BM_CleanText)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_CleanManyLabels(benchmark::State& state) {
    run_clean(state, table(200000, 10, Fields::numeric, 100000));
}
BENCHMARK(BM_CleanManyLabels)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
