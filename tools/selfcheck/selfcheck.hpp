// The developers' engine self-check: seven checks that run the capacity engine, the network
// builder, the threshold builder, attribute ranking (overall and for one class), the capacity-based
// split and the boosted-tree builder in this process on small tables with known answers, log each
// engine call's runtime and stop at the first wrong answer. Beside it, the attribute-ranking time
// and memory profiler. Nothing of the product calls either.
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

#include "backend/capacity/capacity_result.hpp"
#include "backend/selection/search.hpp"
#include "core/csv.hpp"
#include "core/errors.hpp"

namespace quvenor::selfcheck {

using Table = core::csv::Table;

// A check that found a wrong answer; what() is the check's message. Nothing in the suite
// catches it.
class SelfCheckFailure : public core::AssertionError {
public:
    explicit SelfCheckFailure(const std::string& message) : core::AssertionError(message) {}
};

// The engine entries the checks and the profiler call, and the memory at hand. Every member
// starts as the real one; a test may replace one to make a check see a wrong answer or a failure.
struct Engines {
    std::function<capacity::CapacityResult(Table&, int)> capacity;
    std::function<selection::RankResult(const Table&, int, std::int64_t, const std::vector<std::int64_t>&,
                                        const selection::SearchOptions&)>
        rank;
    std::function<double()> available_bytes;  // MemAvailable of /proc/meminfo
    Engines();
};

// The tables the checks draw, from the process-wide generator in its present state: features
// first (uniform doubles, or bounded integers for the network check), then the labels, joined with
// the label last.
Table draw_table(std::size_t rows, std::size_t features, std::int64_t classes);  // uniform features
Table draw_integer_table(std::size_t rows, std::size_t features, std::int64_t low, std::int64_t high,
                         std::int64_t classes);
// The fixed six-row table of the capacity and threshold checks.
Table six_row_table();

void capacity_unit_tests(const Engines& engines = {});
void nn_build_unit_tests(const Engines& engines = {});
void buildME_unit_tests(const Engines& engines = {});
void basicrank_unit_tests(const Engines& engines = {});
void Orank_unit_tests(const Engines& engines = {});
void split_trainval_unit_tests(const Engines& engines = {});
// The boosted-tree builder saves its model state beside its model file, so the model file is
// made in a private temporary folder: a model.okt already in the temporary folder is left alone.
void xgboost_unit_tests(const Engines& engines = {});

// Seeds the process-wide generator with 0, then runs the seven checks in order, each between its
// opening line and "Passed!!!" and a separator, all logged through the root logger at INFO. A
// Ctrl-C (core::interrupt) ends the suite after the check it arrived in, as core::Interrupted.
void run(const Engines& engines = {});

// What the program does after its log set-up: the suite, then status 0; on a failure, the
// failure's line on `err` and status 1; after a Ctrl-C, "KeyboardInterrupt" and status 130.
int run_program(std::ostream& err, const Engines& engines = {});

// The time and mean memory of attribute ranking over a grid of table sizes for 2, 5 and 10
// classes, written as six CSV files into the current folder after every column count and printed
// at the end. `small` picks the grid of 3 row counts by 3 column counts; the full grid is 9 by 12.
// A size whose ranking would need more than the available memory (3.2 times its table, as
// measured) is not drawn: it counts as a failed measurement.
void rank_mem_and_time_profiler(bool small = false);
void rank_mem_and_time_profiler(bool small, std::ostream& out, const Engines& engines);

// numpy's text of a two-dimensional array of texts: "[['a' 'b']\n ['c' 'd']]".
std::string string_array_text(const std::vector<std::vector<std::string>>& table);

}  // namespace quvenor::selfcheck
