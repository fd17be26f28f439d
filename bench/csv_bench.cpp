// Reading a cleaned table of about 100 MB: as numbers (the compute commands) and as CSV rows.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "core/csv.hpp"
#include "core/files.hpp"

namespace {

using namespace quvenor::core;

// Rows such as "0.123456,17.0,3.5e-05,...,1": the number texts of a cleaned table, written once
// to a private temporary folder that is removed at exit.
class CleanedTableFile {
public:
    // The members are initialised in the order they are declared, so dir_ must stay above path_,
    // which is built from it.
    CleanedTableFile() : dir_(files::make_temp_dir("csv-bench-")), path_(dir_ + "/clean.csv") {
        // The fixed seed gives the same table in every run, which keeps timings comparable.
        std::mt19937 gen(0);
        std::uniform_real_distribution<double> unit(0.0, 1.0);
        std::string text;
        char cell[32];
        // The size is tested once per row, not per cell, so the text ends on a complete row,
        // slightly past 100,000,000 bytes.
        while (text.size() < 100'000'000) {
            for (int col = 0; col < 9; ++col) {
                switch (col) {
                    case 1: case 6: std::snprintf(cell, sizeof cell, "%u.0,", static_cast<unsigned>(gen() % 100)); break;
                    // The factor lies between 1 and 9, which keeps one digit before the point: a
                    // draw of 0.3125 gives 1 + 8 * 0.3125 = 3.5, written "3.5e-05,".
                    case 2: std::snprintf(cell, sizeof cell, "%.1fe-05,", 1.0 + 8.0 * unit(gen)); break;
                    case 4: std::snprintf(cell, sizeof cell, "%u,", static_cast<unsigned>(gen())); break;
                    case 8: std::snprintf(cell, sizeof cell, "%u\n", static_cast<unsigned>(gen() % 4)); break;
                    default: std::snprintf(cell, sizeof cell, "%.6f,", unit(gen)); break;
                }
                text += cell;
            }
        }
        size_ = text.size();
        files::write_file_atomic(path_, text);
    }
    ~CleanedTableFile() {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }

    const std::string& path() const { return path_; }
    std::int64_t size() const { return static_cast<std::int64_t>(size_); }

private:
    std::string dir_;
    std::string path_;
    std::size_t size_ = 0;
};

const CleanedTableFile& cleaned_table() {
    // Built at the first call and shared by both benchmarks, which call this before their loops so
    // that making the table is not timed.
    static const CleanedTableFile file;
    return file;
}

void BM_CsvLoadTable(benchmark::State& state) {
    const auto& file = cleaned_table();
    for (auto _ : state) {
        // The table lives for one iteration, so freeing it is timed along with loading it.
        csv::Table table = csv::load_table(file.path());
        benchmark::DoNotOptimize(table.data.data());
    }
    state.SetBytesProcessed(state.iterations() * file.size());
}
BENCHMARK(BM_CsvLoadTable)->Unit(benchmark::kMillisecond);

void BM_CsvReadRows(benchmark::State& state) {
    const auto& file = cleaned_table();
    // Declared outside the loop so that one vector serves every row of every iteration.
    std::vector<std::string> row;
    for (auto _ : state) {
        // Each iteration needs a new reader, because the loop below runs the previous one to its
        // end.
        csv::Reader reader = csv::Reader::open(file.path());
        std::size_t rows = 0;
        while (reader.next(row)) ++rows;
        benchmark::DoNotOptimize(rows);
    }
    state.SetBytesProcessed(state.iterations() * file.size());
}
BENCHMARK(BM_CsvReadRows)->Unit(benchmark::kMillisecond);

}  // namespace
