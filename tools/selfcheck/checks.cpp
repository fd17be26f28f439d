// The seven engine checks and the suite that runs them.
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <ostream>
#include <set>

#include "backend/autosizing/network.hpp"
#include "backend/builders/energy_thresholds.hpp"
#include "backend/builders/xgboost_build.hpp"
#include "backend/capacity/engine.hpp"
#include "backend/selection/trainval_split.hpp"
#include "core/files.hpp"
#include "core/interrupt.hpp"
#include "core/log.hpp"
#include "core/pytext.hpp"
#include "core/rng.hpp"
#include "tools/selfcheck/selfcheck.hpp"

namespace quvenor::selfcheck {
namespace {

// Checks the engines against tables whose right answer is known, either worked out by hand or
// planted in random data. The suite seeds the shared random generator once and runs the checks in
// a fixed order, each drawing its table, calling an engine, logging the runtime and comparing the
// result. A mismatch is thrown as an exception, which ends the suite at that check. The outermost
// function turns the ending into an exit status. Some engines are reached through the Engines
// object handed to each check, the others are called directly.
double now_seconds() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

void info(const std::string& text) { core::log::root().info(text); }

void log_runtime(const std::string& label, double since) { info(label + core::py::float_repr(now_seconds() - since)); }

void require(bool condition, const std::string& message) {
    if (!condition) throw SelfCheckFailure(message);
}

// The number of distinct class values, as the checks hand it to the engines.
int class_count(const Table& table) {
    std::set<std::int64_t> seen;
    // The class is the last column of a row, stored as a double and cut to an integer here.
    for (std::size_t r = 0; r < table.rows; ++r) seen.insert(static_cast<std::int64_t>(table.at(r, table.cols - 1)));
    return static_cast<int>(seen.size());
}

std::vector<std::int64_t> column_numbers(const Table& table) {
    // The columns are named 0 to cols - 2, leaving out the class column. The count is unsigned, so
    // the table needs at least one column.
    std::vector<std::int64_t> names(table.cols - 1);
    for (std::size_t i = 0; i < names.size(); ++i) names[i] = static_cast<std::int64_t>(i);
    return names;
}

// The ranking of both ranking checks: overall (-1) or for one class, expecting one column.
void rank_check(const Engines& engines, const Table& data_arr, int optimize_class, std::int64_t expected,
                const std::string& label, double since) {
    const int n_classes = class_count(data_arr);
    const auto column_names = column_numbers(data_arr);
    selection::SearchOptions options;
    options.optimize_test_accuracy = true;
    options.optimize_class = optimize_class;
    const auto result = engines.rank(data_arr, n_classes, 0, column_names, options);
    log_runtime(label, since);
    const auto& selected = result.min_cap_col_idx_list;
    // Tested before front(), which is undefined on an empty list.
    if (selected.empty()) throw core::IndexError("list index out of range");
    // Finding the planted column is not enough: a second, random column beside it fails the check
    // as well.
    require(selected.front() == expected && selected.size() == 1,
            "Attribute Ranking selected a column that is entirely random!");
}

// A private folder in the temporary folder, removed with what it holds when the scope ends.
class PrivateFolder {
public:
    // The object owns the folder on disk. A copy would remove the same path a second time, which
    // is why copying is deleted below.
    PrivateFolder() : path_(core::files::make_temp_dir("selfcheck-")) {}
    ~PrivateFolder() {
        // The form with an error code does not throw on a file system error, which matters when
        // the destructor runs while another exception is on its way.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

void remove_file(const std::string& path) {
    if (::unlink(path.c_str()) != 0) core::OSError::raise(errno, path);
}

// MemAvailable of /proc/meminfo in bytes; the largest value when it cannot be read.
double meminfo_available_bytes() {
    std::ifstream meminfo("/proc/meminfo");
    std::string key;
    double kb = 0;
    std::string unit;
    // Each pass reads a name, a number and a unit. Lines without a unit, such as the HugePages
    // counts, put this out of step and soon end the loop, but MemAvailable stands well before
    // them.
    while (meminfo >> key >> kb >> unit) {
        if (key == "MemAvailable:") return kb * 1024.0;
    }
    // With the largest double, a comparison against the memory needed finds no shortage.
    return std::numeric_limits<double>::max();
}

}  // namespace

// Fills the members with the real engines, so a default object makes the checks exercise the
// program's own code.
Engines::Engines()
    : capacity([](Table& arr, int numclasses) { return capacity::multiclasscapreq_np_fast(arr, numclasses); }),
      rank([](const Table& table, int n_classes, std::int64_t k, const std::vector<std::int64_t>& names,
              const selection::SearchOptions& options) {
          return selection::Attribute_rank(table, n_classes, k, names, options);
      }),
      available_bytes(meminfo_available_bytes) {}

// The features are drawn before the classes from the one shared generator. Changing this order or
// the number of values drawn changes this table and those drawn after it.
Table draw_table(std::size_t rows, std::size_t features, std::int64_t classes) {
    auto& rng = core::rng::global();
    const auto x = rng.random_sample(rows * features);
    const auto y = rng.randint(0, classes, rows);
    Table t{rows, features + 1, core::LargeVector<double>(rows * (features + 1))};
    for (std::size_t r = 0; r < rows; ++r) {
        for (std::size_t c = 0; c < features; ++c) t.data[r * t.cols + c] = x[r * features + c];
        // Rows lie one after another with the class at the end: with 3 features a row takes 4
        // places, so row 2 has its features at 8 to 10 and its class at 11.
        t.data[r * t.cols + features] = static_cast<double>(y[r]);
    }
    return t;
}

// Laid out like draw_table, but with integer features between low and high, stored as doubles.
Table draw_integer_table(std::size_t rows, std::size_t features, std::int64_t low, std::int64_t high,
                         std::int64_t classes) {
    auto& rng = core::rng::global();
    const auto x = rng.randint(low, high, rows * features);
    const auto y = rng.randint(0, classes, rows);
    Table t{rows, features + 1, core::LargeVector<double>(rows * (features + 1))};
    for (std::size_t r = 0; r < rows; ++r) {
        for (std::size_t c = 0; c < features; ++c) t.data[r * t.cols + c] = static_cast<double>(x[r * features + c]);
        t.data[r * t.cols + features] = static_cast<double>(y[r]);
    }
    return t;
}

Table six_row_table() {
    // The rows are (1,2), (1,3), (2,6), (5,3), (4,4) and (9,10), with classes 1, 1, 0, 0, 2 and 2.
    // Their feature sums are 3, 4, 8, 8, 8 and 19, so three rows share the sum 8 although one of
    // them has another class. The expected numbers of the two checks on this table follow from
    // that.
    return Table{6, 3, {1, 2, 1, 1, 3, 1, 2, 6, 0, 5, 3, 0, 4, 4, 2, 9, 10, 2}};
}

void capacity_unit_tests(const Engines& engines) {
    // Not const, because the capacity engine takes its table by a reference it may write through.
    Table table = six_row_table();
    const double since = now_seconds();
    const auto result = engines.capacity(table, 3);
    log_runtime("Capacity Runtime:", since);
    // At sum 8 the class 2 row is outvoted by two of class 0, giving one collision. Going up the
    // sums the class changes twice, from 1 to 0 and from 0 to 2. Five of six rows are right, and
    // 5/6 is compared exactly, to the last bit.
    require(result.non_majority_collisions == 1 && result.changes == 2 && result.accuracy == 0.8333333333333334,
            "Pre-training Measurements Incorrect!");
}

void nn_build_unit_tests(const Engines& engines) {
    Table random_data = draw_integer_table(100, 100, -1000, 1000, 3);
    const auto measured = engines.capacity(random_data, 3);
    const std::int64_t random_data_NN_MEC = measured.capacity;
    // A network grown on the random data up to the capacity measured on it.
    autosizing::AutoSizingNNMulti builder(3, 100);
    // A negative measurement is raised to 0 before the conversion to Bits.
    builder.Upper_Bound_MEC = static_cast<autosizing::Bits>(std::max<std::int64_t>(random_data_NN_MEC, 0));
    const auto grown = builder.progessive_train(random_data, random_data, false, false);
    // The grown network's own capacity: weights into its hidden units and into each class's output.
    const auto h = static_cast<std::int64_t>(builder.input_layer_perceptrons.size());
    const auto d = static_cast<std::int64_t>(builder.input_dimensionality);
    // Each hidden unit has d weights and a bias, each output h weights and a bias. With h = 2, d =
    // 100 and 3 classes this is 2 * 101 + 3 * 3 = 211.
    const std::int64_t MEC_of_random_NN = h * (d + 1) + (h + 1) * builder.n_classes;
    // The start time comes from the builder's result, not from this function.
    log_runtime("NN Build Runtime:", grown.since);
    require(MEC_of_random_NN <= random_data_NN_MEC,
            "Nueral Network built on random data uses more capacity than the measured upper bound MEC needed for "
            "NNs!");
}

// The parameter is unused, but the suite's table holds functions of this one signature.
void buildME_unit_tests(const Engines&) {
    const Table table = six_row_table();
    const double since = now_seconds();
    const auto thresholds = builders::compute_thresholds(table, 3).thresholds;
    log_runtime("DT Build Runtime:", since);
    // The size comes first, since the next checks index both entries.
    require(thresholds.size() == 2, "Decision Tree doesn't have the expected number of cuts");
    // The cuts lie midway between neighbouring sums with different classes, highest first: (8 +
    // 19) / 2 = 13.5 and (4 + 8) / 2 = 6. Both are exact in binary, so plain equality works.
    require(thresholds[0].energy == 13.5 && thresholds[1].energy == 6.0,
            "The threshold's locations in energy space are not as expected");
    // Sums above 13.5 belong to class 2, those between 6 and 13.5 to class 0.
    require(thresholds[0].label == 2 && thresholds[1].label == 0, "The labels for the energy bins are not as expected");
}

void basicrank_unit_tests(const Engines& engines) {
    Table data_arr = draw_table(100, 100, 5);
    // Column 100 is the class, so column 32 becomes twice the class and determines it alone, while
    // the other features stay random.
    for (std::size_t r = 0; r < data_arr.rows; ++r) data_arr.data[r * data_arr.cols + 32] = 2 * data_arr.at(r, 100);
    const double since = now_seconds();
    rank_check(engines, data_arr, -1, 32, "Basic Rank Runtime:", since);
}

void Orank_unit_tests(const Engines& engines) {
    Table data_arr = draw_table(100, 10, 5);
    for (std::size_t r = 0; r < data_arr.rows; ++r) {
        // Only rows of class 2 are changed: they get 4 in column 3. That column therefore singles
        // out class 2 but says nothing about the other classes, which is why the ranking below is
        // asked for class 2.
        if (data_arr.at(r, 10) == 2) data_arr.data[r * data_arr.cols + 3] = 2 * data_arr.at(r, 10);
    }
    const double since = now_seconds();
    rank_check(engines, data_arr, 2, 3, "-O Rank Runtime:", since);
}

void split_trainval_unit_tests(const Engines&) {
    const Table table = draw_table(10000, 10, 5);
    const double since = now_seconds();
    (void)class_count(table);  // the split takes the classes from the table itself
    const auto split = selection::multicapacity_based_train_val_split(table);
    log_runtime("Split Train/Val Runtime:", since);
    const auto share = [&] {
        return static_cast<double>(split.train.size()) / static_cast<double>(split.train.size() + split.validation.size());
    };
    // The share may lie between 0.49 and 0.51, or 4900 to 5100 training rows if all 10000 are
    // used. Two empty parts give 0/0, which is not a number, so the comparison is false and the
    // check fails.
    require(std::fabs(share() - 0.5) <= 0.01,
            "Split trainval doesn't choose a 50/50 split for random data. Split chosen:" +
                core::py::float_repr(share()));
}

void xgboost_unit_tests(const Engines&) {
    const Table table = draw_table(100, 5, 10);
    // Declared before the builder runs, so the folder and its contents go even when a later line
    // throws.
    const PrivateFolder folder;
    // A temporary name for the model file; the builder saves its state file beside it.
    std::string dummy_file = folder.path() + "/tmpXXXXXX";
    // mkstemp replaces the X characters in the string itself and creates the file, so it needs the
    // writable buffer. Only the name is wanted, so the descriptor is closed at once.
    const int fd = ::mkstemp(dummy_file.data());
    if (fd < 0) core::OSError::raise(errno, dummy_file);
    ::close(fd);
    const double since = now_seconds();
    builders::run_xgboost(table, table, dummy_file);
    log_runtime("XGBoost Runtime:", since);
    // Both files go again: the model file and the state file beside it.
    remove_file(dummy_file);
    // A missing file makes remove_file throw, so this also checks that the builder saved its state
    // file.
    remove_file(dummy_file.substr(0, dummy_file.rfind('/')) + "/model.okt");
}

void run(const Engines& engines) {
    static const std::string SHORT(25, '#');
    static const std::string LONG = [] {
        std::string s;
        for (int i = 0; i < 20; ++i) s += "#*";
        return s;
    }();
    // The separator is a reference, so it has to point at strings that outlive the table; both are
    // static.
    struct Step {
        const char* opening;
        void (*check)(const Engines&);
        const std::string& separator;
    };
    // The random checks draw from one sequence, so moving, adding or removing one gives those
    // after it other tables.
    const Step steps[] = {
        {"Running Capacity Unit Tests...", capacity_unit_tests, SHORT},
        {"Running Build NN Unit Tests...", nn_build_unit_tests, SHORT},
        {"Running Build DT Unit Tests...", buildME_unit_tests, LONG},
        {"Running Rank Unit Tests...", basicrank_unit_tests, LONG},
        {"Running -O Rank Unit Tests...", Orank_unit_tests, LONG},
        {"Running Split Train/Val Unit Tests...", split_trainval_unit_tests, LONG},
        {"Running XGBoost Unit Tests...", xgboost_unit_tests, LONG},
    };
    // A fixed seed gives the same tables on each run, so a failure can be repeated.
    core::rng::seed(0);
    for (const auto& step : steps) {
        info(step.opening);
        // A failing check throws from here: its "Passed!!!" line is not logged and the remaining
        // checks do not run.
        step.check(engines);
        info("Passed!!!");
        info(step.separator);
        // Ctrl-C ends the suite between checks, once the last one has cleaned up after itself.
        core::interrupt::check();
    }
}

int run_program(std::ostream& err, const Engines& engines) {
    try {
        run(engines);
        return 0;
    } catch (const std::exception& e) {
        // Failed checks and errors raised by the engines both end here, with status 1.
        err << core::error_line(core::describe(e)) << std::endl;
        return 1;
    } catch (const core::Interrupted&) {
        err << "KeyboardInterrupt" << std::endl;
        // 130 is the shell's convention for a program ended by Ctrl-C, 128 plus signal number 2.
        return 130;
    }
}

}  // namespace quvenor::selfcheck
