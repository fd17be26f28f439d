// The attribute-ranking profiler: wall-clock time and mean resident memory of one ranking per
// table size and class count, on random tables drawn from the process-wide generator.
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <numeric>
#include <sstream>
#include <thread>

#include "core/files.hpp"
#include "core/pytext.hpp"
#include "tools/selfcheck/selfcheck.hpp"

namespace quvenor::selfcheck {
namespace {

using Cells = std::vector<std::vector<std::string>>;

constexpr std::int64_t CLASS_COUNTS[] = {2, 5, 10};

// The peak memory of drawing and ranking a table, per byte of the table, as measured: drawing
// takes about twice the table, ranking 2.8 to 3.2 times (a table of 0.80 GB peaked at 2.41 GB).
constexpr double RANKING_PEAK_PER_TABLE_BYTE = 3.2;

double now_seconds() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The resident set of this process in MiB, from /proc/self/statm.
double resident_mib() {
    std::ifstream statm("/proc/self/statm");
    std::size_t size = 0;
    std::size_t resident = 0;
    statm >> size >> resident;
    return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// Runs `call` on this thread while another thread samples the resident set every 0.1 s: one
// sample as the call starts, one every interval, one at its end. A failure of the call passes on.
template <typename Call>
std::vector<double> memory_usage(Call&& call) {
    std::vector<double> samples{resident_mib()};
    std::mutex mutex;
    std::condition_variable wake;
    bool done = false;
    std::thread sampler([&] {
        std::unique_lock lock(mutex);
        while (!wake.wait_for(lock, std::chrono::milliseconds(100), [&] { return done; })) {
            samples.push_back(resident_mib());
        }
    });
    const auto stop = [&] {
        {
            std::lock_guard lock(mutex);
            done = true;
        }
        wake.notify_one();
        sampler.join();
    };
    try {
        call();
    } catch (...) {
        stop();
        throw;
    }
    stop();
    samples.push_back(resident_mib());
    return samples;
}

Cells empty_table(const std::vector<std::int64_t>& rows, const std::vector<std::int64_t>& cols) {
    Cells t(rows.size() + 1, std::vector<std::string>(cols.size() + 1, "0.0"));
    for (std::size_t i = 0; i < rows.size(); ++i) t[i + 1][0] = std::to_string(rows[i]) + "_rows";
    for (std::size_t j = 0; j < cols.size(); ++j) t[0][j + 1] = std::to_string(cols[j]) + "_cols";
    return t;
}

void write_table(const std::string& path, const Cells& table) {
    std::string text;
    for (const auto& row : table) {
        for (std::size_t j = 0; j < row.size(); ++j) text += (j ? "," : "") + row[j];
        text += '\n';
    }
    core::files::write_file_atomic(path, text);
}

}  // namespace

std::string string_array_text(const Cells& table) {
    std::string out = "[";
    for (std::size_t i = 0; i < table.size(); ++i) {
        out += i ? "\n [" : "[";
        for (std::size_t j = 0; j < table[i].size(); ++j) out += (j ? " '" : "'") + table[i][j] + "'";
        out += "]";
    }
    return out + "]";
}

void rank_mem_and_time_profiler(bool small) { rank_mem_and_time_profiler(small, std::cout, Engines{}); }

void rank_mem_and_time_profiler(bool small, std::ostream& out, const Engines& engines) {
    std::map<std::int64_t, Cells> time_arrays_per_class;
    std::map<std::int64_t, Cells> mem_arrays_per_class;
    // The grid, small or full, and an empty time and memory table for each class count.
    const std::vector<std::int64_t> rows =
        small ? std::vector<std::int64_t>{100, 200, 300}
              : std::vector<std::int64_t>{100, 500, 1000, 5000, 10000, 20000, 50000, 100000, 250000};
    const std::vector<std::int64_t> cols =
        small ? std::vector<std::int64_t>{10, 100, 500}
              : std::vector<std::int64_t>{10,    100,   1000,  10000,  20000,   30000,
                                          40000, 50000, 80000, 100000, 1000000, 2000000};
    for (const auto n : CLASS_COUNTS) {
        time_arrays_per_class[n] = empty_table(rows, cols);
        mem_arrays_per_class[n] = empty_table(rows, cols);
    }
    out << "Beginning Profiling..." << std::endl;
    for (std::size_t row_pointer = 0; row_pointer < rows.size(); ++row_pointer) {
        const std::int64_t R = rows[row_pointer];
        out << "Trying all datasets with " << R << " rows..." << std::endl;
        for (std::size_t col_pointer = 0; col_pointer < cols.size(); ++col_pointer) {
            const std::int64_t C = cols[col_pointer];
            for (const auto n : CLASS_COUNTS) {
                try {
                    // A ranking beyond the memory at hand would get the process killed midway.
                    const double bytes = static_cast<double>(R) * static_cast<double>(C + 1) * sizeof(double);
                    if (bytes * RANKING_PEAK_PER_TABLE_BYTE > engines.available_bytes())
                        throw core::MemoryError("ranking larger than the available memory");
                    const Table data_arr = draw_table(static_cast<std::size_t>(R), static_cast<std::size_t>(C), n);
                    // Timed: the column names and the ranking, its memory sampled as it runs.
                    const double since = now_seconds();
                    std::vector<std::int64_t> column_names(static_cast<std::size_t>(C));
                    std::iota(column_names.begin(), column_names.end(), 0);
                    selection::SearchOptions options;
                    options.optimize_test_accuracy = true;
                    options.optimize_class = -1;
                    const auto samples = memory_usage(
                        [&] { (void)engines.rank(data_arr, static_cast<int>(n), 0, column_names, options); });
                    const double mem_use =
                        std::accumulate(samples.begin(), samples.end(), 0.0) / static_cast<double>(samples.size());
                    // This size's cells: seconds to six places, mean memory to two.
                    time_arrays_per_class[n][row_pointer + 1][col_pointer + 1] =
                        core::py::float_repr(core::py::round(now_seconds() - since, 6));
                    mem_arrays_per_class[n][row_pointer + 1][col_pointer + 1] =
                        core::py::float_repr(core::py::round(mem_use, 2));
                } catch (...) {
                    // A failed measurement leaves its cells at 0.0; the grid goes on.
                    out << "Ranking crashed with " << n << " classes, and (rows, columns) of (" << R << ", " << C << ")"
                        << std::endl;
                }
            }
            // All six tables are written out again after every column count.
            for (const auto n : CLASS_COUNTS) {
                write_table("time_profile_" + std::to_string(n) + "_classes.csv", time_arrays_per_class[n]);
                write_table("mem_profile_" + std::to_string(n) + "_classes.csv", mem_arrays_per_class[n]);
            }
        }
        out << "Done with all datasets with " << R << " rows!!!" << std::endl;
    }
    // The summary: each class count's time and memory tables as text arrays.
    out << "Profiling Done!!!" << std::endl;
    out << "Note:The x axis is number of columns and y axis is number of rows." << std::endl;
    for (const auto n : CLASS_COUNTS) {
        out << "N_classes: " << n << '\n'
            << "Times(seconds):\n"
            << string_array_text(time_arrays_per_class[n]) << '\n'
            << "Memory Use(Mb):\n"
            << string_array_text(mem_arrays_per_class[n]) << '\n'
            << "-------------------------" << std::endl;
    }
}

}  // namespace quvenor::selfcheck
