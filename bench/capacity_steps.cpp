// capacity_steps CLEANED.csv [network|forests|columns]: each step of the data meter's pre-training
// measurements timed alone, wall and process CPU time, on a cleaned table (numbers only, the class
// index last), as `quvenor table.csv -target label -y -cleanonly` leaves it (clean*.csv). In the
// data meter the network runs on one thread beside the two forests, which grow on every processor.
// With a second word, the trained-model steps are only the network's or only the forests';
// `columns` grows the forests with the column copies the booster build's forests hold.
#include <chrono>
#include <cstdio>
#include <ctime>
#include <set>
#include <string>

#include "backend/capacity/empirical_forest.hpp"
#include "backend/capacity/empirical_network.hpp"
#include "backend/capacity/engine.hpp"
#include "backend/capacity/labels.hpp"
#include "backend/capacity/progression.hpp"
#include "backend/capacity/risk_weighted.hpp"
#include "core/csv.hpp"
#include "core/json.hpp"
#include "core/rng.hpp"

namespace {

double cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Prints the wall and CPU time from its making to its end.
class Timed {
public:
    explicit Timed(const char* step) : step_(step) {}
    ~Timed() {
        const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - wall_;
        std::printf("%-44s wall %7.2f s   CPU %7.2f s\n", step_, wall.count(), cpu_seconds() - cpu_);
        std::fflush(stdout);
    }

private:
    const char* step_;
    std::chrono::steady_clock::time_point wall_ = std::chrono::steady_clock::now();
    double cpu_ = cpu_seconds();
};

}  // namespace

int main(int argc, char** argv) {
    using namespace quvenor;
    const std::string only = argc == 3 ? argv[2] : "";
    if (argc < 2 || argc > 3 || (argc == 3 && only != "network" && only != "forests" && only != "columns")) {
        std::fprintf(stderr, "usage: capacity_steps CLEANED.csv [network|forests|columns]\n");
        return 2;
    }
    capacity::Table table;
    {
        Timed t("reading the cleaned table");
        table = core::csv::load_table(argv[1]);
    }
    std::set<double> labels;
    for (double label : capacity::label_column(table)) labels.insert(label);
    const auto classes = static_cast<int>(labels.size());
    auto& rng = core::rng::global();
    {
        Timed t("the progression's subsets");
        rng.seed(0);
        rng.draw_shuffle(table.rows);
        capacity::measure_subsets(table, rng);
    }
    capacity::CapacityResult exact;
    {
        Timed t("the exact part on the whole table");
        exact = capacity::multiclasscapreq_np_fast(table, classes);
    }
    const bool columns = only == "columns";
    if (only.empty() || only == "network") {
        Timed t("the perceptron network (one thread)");
        core::rng::seed(0);
        capacity::measure_SK_MLP(table, exact.expcuts);
    }
    if (only == "network") return 0;
    // The forests' run records after their times, to compare builds by.
    std::string records;
    {
        Timed t("the forest on the table");
        core::rng::seed(0);
        records = core::json::dumps(capacity::measure_for_RF(table, columns).run_dict);
    }
    {
        Timed t("the forest on the random table");
        records += "\n" + core::json::dumps(
                               capacity::measure_for_RF_of_random_data(table, exact.classbalance, columns).run_dict);
    }
    std::printf("%s\n", records.c_str());
    if (!only.empty()) return 0;
    {
        Timed t("the risk-weighted projection");
        capacity::RWDT_measure(table, classes);
    }
    return 0;
}
