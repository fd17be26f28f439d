// The boosted-tree predictor program on 1,000,000 rows of 20 numeric attributes: a two-class
// ensemble of 100 rounds of depth 6 (200 trees) trained with the project's booster wrapper on
// 20,000 synthetic rows, written out as a.py. Figures: rows per second of `python3 a.py big.csv`,
// of `__classify` alone (serial and with the pool), of the booster's own prediction of the same
// rows and of numpy.loadtxt of the file, with the peak resident memory of the Python runs.
// QUVENOR_BENCH_ROWS sets another row count.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "backend/builders/booster.hpp"
#include "backend/builders/tree_tables.hpp"
#include "backend/model/oktmodel.hpp"
#include "core/files.hpp"
#include "core/process.hpp"
#include "core/pytext.hpp"
#include "reporting/reporting.hpp"

namespace {

using namespace quvenor;

// write_program repeats this width as literals (n_attrs and target_column), and the class rule
// reads attribute 19, so a change here has to be carried to both.
constexpr std::size_t kAttrs = 20;

std::size_t big_rows() {
    const char* rows = std::getenv("QUVENOR_BENCH_ROWS");
    return rows != nullptr ? static_cast<std::size_t>(std::stoull(rows)) : 1'000'000;
}

// Attributes with three decimals; class 1 when a weighted sum of five of them and noise is positive.
void synthetic_rows(std::mt19937& gen, std::size_t rows, std::vector<double>& x, std::vector<double>& y) {
    std::normal_distribution<double> normal(0.0, 1.0);
    // Rows lie one after another: attribute c of row r is at r * kAttrs + c, so attribute 3 of row
    // 2 is x[43].
    x.resize(rows * kAttrs);
    y.resize(rows);
    for (std::size_t r = 0; r < rows; ++r) {
        for (std::size_t c = 0; c < kAttrs; ++c) x[r * kAttrs + c] = std::round(normal(gen) * 1000.0) / 1000.0;
        const double* v = &x[r * kAttrs];
        // Attributes 11 and 12 count only through their product, and the noise is drawn after the
        // row's attributes. The comparison applies to the whole sum, since > binds more loosely
        // than + and -.
        y[r] = v[0] + 0.8 * v[3] - 0.6 * v[7] + 0.5 * v[11] * v[12] - 0.4 * v[19] + 0.5 * normal(gen) > 0 ? 1.0 : 0.0;
    }
}

// numpy's .npy file of a float64 C-order matrix.
void write_npy(const std::string& path, const std::vector<double>& x, std::size_t rows) {
    std::string header = "{'descr': '<f8', 'fortran_order': False, 'shape': (" + std::to_string(rows) + ", " +
                         std::to_string(kAttrs) + "), }";
    // Pads so that the 10 bytes before the header, the header and its newline together fill a
    // multiple of 64 bytes. For 1,000,000 rows the text has 66 characters: 76 % 64 is 12, so 51
    // spaces and the newline make it 118, and 128 with the prefix.
    header.append(63 - (10 + header.size()) % 64, ' ');
    header += '\n';
    std::ofstream out(path, std::ios::binary);
    // The length is given explicitly because the last of these bytes is zero, which would end a C
    // string early.
    out.write("\x93NUMPY\x01\x00", 8);
    // Stored low byte first, after the padding is added, since the count includes the spaces and
    // the newline.
    const std::uint16_t length = static_cast<std::uint16_t>(header.size());
    out.put(static_cast<char>(length & 0xff));
    out.put(static_cast<char>(length >> 8));
    out << header;
    out.write(reinterpret_cast<const char*>(x.data()), static_cast<std::streamsize>(x.size() * sizeof(double)));
}

// A folder holding the trained booster, a.py of its trees and the big table as CSV and .npy.
class Setup {
public:
    Setup() : path_(core::files::make_temp_dir("predictor-rf-bench-")), rows_(big_rows()) {
        std::mt19937 gen(0);
        std::vector<double> x_train, y_train, x_val, y_val;
        // The three tables come from one generator in turn, so they hold different draws. The big
        // one is drawn last, so another row count leaves the training and validation rows, and
        // thus the input to the fit, unchanged.
        synthetic_rows(gen, 20'000, x_train, y_train);
        synthetic_rows(gen, 2'000, x_val, y_val);
        fit_ = builders::fit_xgb_model_standard(x_train, y_train, x_val, y_val, kAttrs, 1'000, 100, 6, 0.3);
        model::OKTModel state(file("model.okt"));
        state.n_classes = 2;
        builders::update_oktstate(state, 100, fit_.booster->dump_text());
        write_program(state);

        synthetic_rows(gen, rows_, x_big_, y_big_);
        std::string csv;
        // A field such as -1.234 takes 7 bytes with its comma, so 8 per field spares the string
        // repeated regrowth.
        csv.reserve(rows_ * kAttrs * 8);
        for (std::size_t c = 0; c < kAttrs; ++c) csv += (c > 0 ? ",x" : "x") + std::to_string(c);
        csv += '\n';
        for (std::size_t r = 0; r < rows_; ++r) {
            for (std::size_t c = 0; c < kAttrs; ++c) {
                if (c > 0) csv += ',';
                core::py::append_float_repr(csv, x_big_[r * kAttrs + c]);
            }
            csv += '\n';
        }
        core::files::write_file_atomic(file("big.csv"), csv);
        // The same matrix as big.csv, so the runs that load the array and those that parse the
        // text work on equal rows.
        write_npy(file("big.npy"), x_big_, rows_);
    }
    ~Setup() { std::filesystem::remove_all(path_); }

    std::string file(const std::string& name) const { return path_ + "/" + name; }
    std::size_t rows() const { return rows_; }
    // A const Setup still hands out a mutable booster, because constness does not pass through the
    // pointer in fit_.
    builders::Booster& booster() const { return *fit_.booster; }
    const std::vector<double>& x_big() const { return x_big_; }
    const std::vector<double>& y_big() const { return y_big_; }

private:
    void write_program(const model::OKTModel& state) const {
        // The value of model_type keeps its inner quotes: it is the four characters 'RF', a Python
        // literal in its own right, not the bare two letters.
        core::Value data = core::py::literal_eval(
            "{'header_str': '', 'system_meter_str': '', 'add_cleanfile_flag': False, 'model_type': \"'RF'\","
            " 'trainfile': ['train.csv'], 'mapping': '{}', 'ignore_labels': [], 'ignore_cols': [], 'target': \"''\","
            " 'target_column': 20, 'ignore_idxs': [], 'n_attrs': 20, 'n_classes': 2,"
            " 'preprocess_required': False, 'preprocess_in_clean': False}");
        core::Value idxs = core::Value::list(), cols = core::Value::list();
        for (std::size_t c = 0; c < kAttrs; ++c) {
            idxs.append(static_cast<std::int64_t>(c));
            // These names must match the header line the constructor writes to big.csv, x0 to x19.
            cols.append("x" + std::to_string(c));
        }
        data["important_idxs"] = idxs;
        data["important_cols"] = cols;
        const core::Value info = state.get_model_info();
        // Copied last, so a key the model state also supplies replaces the value set above.
        for (const auto& [key, value] : info.as_dict()) data[key] = value;
        core::files::write_file_atomic(file("a.py"), reporting::Reporting().print_predictor(data) + "\n");
    }

    std::string path_;
    std::size_t rows_;
    builders::FitResult fit_;
    std::vector<double> x_big_, y_big_;
};

// Made on first use and removed by main before the libraries' own state goes away at exit.
std::unique_ptr<Setup> the_setup;

// The costly setup runs on the first call, so a run that selects no benchmark trains nothing.
// There is no lock: the first call must not come from two threads at once.
const Setup& setup() {
    if (!the_setup) the_setup = std::make_unique<Setup>();
    return *the_setup;
}

// Runs a Python script that prints "<seconds> <peak kB>" and reports both.
void python_figures(benchmark::State& state, const std::string& script) {
    const Setup& s = setup();
    for (auto _ : state) {
        core::process::Options options;
        // With an empty name this is the folder itself, which lets the scripts open a.py, big.csv
        // and big.npy by bare name.
        options.cwd = s.file("");
        const core::process::Result r = core::process::run({"/usr/bin/python3", "-c", script}, options);
        if (!r.ok()) {
            state.SkipWithError(r.err.c_str());
            return;
        }
        // Takes the last line only, so earlier output does no harm. The search starts before the
        // final newline: in "noise\n2.5 900\n" it finds index 5 and reads from 6. With a single
        // line rfind gives npos, and adding 1 wraps to 0, the start of the text.
        std::istringstream figures(r.out.substr(r.out.rfind('\n', r.out.size() - 2) + 1));
        double seconds = 0, peak_kb = 0;
        figures >> seconds >> peak_kb;
        // The script's own clock counts, which leaves out interpreter start, imports and loading
        // done before it reads the start time.
        state.SetIterationTime(seconds);
        state.counters["rows_per_s"] = static_cast<double>(s.rows()) / seconds;
        state.counters["peak_MB"] = peak_kb / 1024.0;
    }
}

// The module is entered in sys.modules before it executes, so a lookup by name, such as pickle
// makes for functions, finds it. The rows are loaded here, ahead of the clock.
const std::string kImport =
    "import importlib.util, resource, sys, time\nimport numpy as np\n"
    "spec = importlib.util.spec_from_file_location('p', 'a.py')\n"
    "p = importlib.util.module_from_spec(spec)\nsys.modules['p'] = p\nspec.loader.exec_module(p)\n"
    "rows = np.load('big.npy')\n";

// Gives the largest single process, not a sum: the children's figure is that of the biggest child
// already waited for.
const std::string kPeak =
    "peak = max(resource.getrusage(resource.RUSAGE_SELF).ru_maxrss, "
    "resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)\n";

// Counts the whole program, from interpreter start to exit. With check=True a failing a.py raises
// in the outer script, which then exits with an error and has the benchmark skipped.
void BM_PredictorEndToEnd(benchmark::State& state) {
    python_figures(state,
                   "import resource, subprocess, sys, time\nstart = time.monotonic()\n"
                   "subprocess.run([sys.executable, 'a.py', 'big.csv'], stdout=subprocess.DEVNULL, check=True)\n"
                   "seconds = time.monotonic() - start\n" + kPeak + "print(seconds, peak)\n");
}

void BM_ClassifySerial(benchmark::State& state) {
    python_figures(state, kImport + "start = time.monotonic()\ngetattr(p, '__classify')(rows, force_serial=True)\n"
                                    "seconds = time.monotonic() - start\n" + kPeak + "print(seconds, peak)\n");
}

void BM_ClassifyPool(benchmark::State& state) {
    python_figures(state, kImport + "start = time.monotonic()\ngetattr(p, '__classify')(rows)\n"
                                    "seconds = time.monotonic() - start\n" + kPeak + "print(seconds, peak)\n");
}

// skiprows=1 passes over the column names, which loadtxt could not convert to numbers.
void BM_NumpyLoadtxt(benchmark::State& state) {
    python_figures(state, "import resource, time\nimport numpy as np\nstart = time.monotonic()\n"
                          "np.loadtxt('big.csv', delimiter=',', skiprows=1, ndmin=2)\n"
                          "seconds = time.monotonic() - start\n" + kPeak + "print(seconds, peak)\n");
}

void BM_BoosterPredict(benchmark::State& state) {
    const Setup& s = setup();
    // Built before the loop, so converting the table is not part of the prediction time.
    const builders::DMatrix rows(s.x_big(), s.rows(), kAttrs, s.y_big());
    for (auto _ : state) {
        std::size_t columns = 0;
        benchmark::DoNotOptimize(s.booster().predict(rows, 100, columns));
    }
    // kIsRate makes the library divide the total by its measured time; python_figures divides by
    // itself because its seconds come from the script.
    state.counters["rows_per_s"] =
        benchmark::Counter(static_cast<double>(s.rows() * state.iterations()), benchmark::Counter::kIsRate);
}

// UseManualTime is what makes the library report the seconds passed to SetIterationTime. One
// iteration already covers the whole table in a fresh interpreter.
BENCHMARK(BM_PredictorEndToEnd)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_ClassifySerial)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_ClassifyPool)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_NumpyLoadtxt)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_BoosterPredict)->Iterations(3)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Mistyped options end the program here, before any setup has been built.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    the_setup.reset();
    return 0;
}
